// Number reading and number texts, as tables of (given, expected).
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnell {
namespace {

// Value and well-formedness are checked side by side because a result of 0 alone cannot tell ""
// from a real zero. Blanks may only lead, a tab is not a blank here, and the sign goes before the
// "$". Hex digits give a magnitude, not a bit pattern: "$80000000" is refused as too large instead
// of wrapping to INT32_MIN, which only the decimal text reaches.
TEST(TextToNumber, ReadsOnlyAWholeNumber) {
  struct Case {
    std::string text;
    int32_t value;
    bool wellFormed;
  };
  const Case cases[] = {
      {" 42", 42, true},
      {"   7", 7, true},
      {"42", 42, true},
      {"007", 7, true},
      {"-5", -5, true},
      {"+5", 5, true},
      {"$1F", 31, true},
      {"$1f", 31, true},
      {"-$10", -16, true},
      {"2147483647", 2147483647, true},
      {"-2147483648", INT32_MIN, true},
      {"$7FFFFFFF", 2147483647, true},
      // Anything else reads as 0 and is not a number.
      {"42 ", 0, false},
      {"abc", 0, false},
      {"", 0, false},
      {"   ", 0, false},
      {"-", 0, false},
      {"+", 0, false},
      {"$", 0, false},
      {"- 5", 0, false},
      {"4 2", 0, false},
      {"\t42", 0, false},
      {"12a", 0, false},
      {"$1G", 0, false},
      {"1F", 0, false},
      {"2147483648", 0, false},
      {"-2147483649", 0, false},
      {"$80000000", 0, false},
      {"$FFFFFFFF", 0, false},
      {"99999999999999999999999", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToNumber(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(IsWellFormedNumber(c.text), c.wellFormed) << '"' << c.text << '"';
  }
}

// A letter is worth its distance from "A" plus 10, in either case, so "G" is 16 and "[" (91) is 91
// - 65 + 10 = 36. Bytes must count as unsigned for "\xC8" (200) to give 145. "12345" keeps only
// 2345h, which is 9029.
TEST(HexToNumber, CountsLettersOnWithoutCheckingAndWrapsAt16Bits) {
  struct Case {
    std::string text;
    uint16_t value;
  };
  const Case cases[] = {
      {"$1F", 31}, {"1f", 31},      {"", 0},         {"$", 0}, {"G", 16},
      {"g", 16},   {"FFFF", 65535}, {"12345", 9029},  // the fifth digit from the right adds nothing
      {"$0A", 10}, {"1 ", 16},                        // a blank is worth 0
      {"[", 36},   {"\xC8", 145},                     // bytes above "A" count on from it
  };
  for (const Case& c : cases) EXPECT_EQ(HexToNumber(c.text), c.value) << '"' << c.text << '"';
}

// Negative numbers get no commas at all, and digits beyond the second comma stay together. The
// commas count towards the width: 1000 in 8 columns takes three blanks and five characters.
TEST(NumberWithCommas, PutsAtMostTwoCommas) {
  struct Case {
    int64_t n;
    int width;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, "0"},
      {999, 0, "999"},
      {1000, 0, "1,000"},
      {999999, 0, "999,999"},
      {1000000, 0, "1,000,000"},
      {1234567, 0, "1,234,567"},
      {1234567890, 0, "1234,567,890"},
      {-1234, 0, "-1234"},
      {-1234567, 0, "-1234567"},
      {12, 4, "  12"},
      {1000, 4, "1,000"},
      {1000, 8, "   1,000"},
      // A field wider than the text's 25 bytes must not push the number out.
      {12, 40, std::string(23, ' ') + "12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberWithCommas(c.n, c.width), c.text) << c.n << " width " << c.width;
  }
}

// The width is a minimum, so zero or a negative one returns the text as it is.
TEST(Padding, FillsToTheWidthAndNeverCuts) {
  EXPECT_EQ(PadLeft("7", '0', 2), "07");
  EXPECT_EQ(PadLeft("123", '0', 2), "123");
  EXPECT_EQ(PadLeft("", ' ', 3), "   ");
  EXPECT_EQ(PadLeft("ab", ' ', 0), "ab");
  EXPECT_EQ(PadRight("A.ZIP", ' ', 12), "A.ZIP       ");
  EXPECT_EQ(PadRight("LONGNAME.ZIP1", ' ', 12), "LONGNAME.ZIP1");
  EXPECT_EQ(PadRight("x", '.', -1), "x");
}

TEST(NumberText, IsPlainDecimal) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-42), "-42");
  EXPECT_EQ(NumberText(2147483647), "2147483647");
}

TEST(UpperCaseText, ChangesOnlyAsciiLetters) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string upper = UpperCaseText(all);
  // Checked first, and fatally, because the loop below indexes all 256 bytes.
  ASSERT_EQ(upper.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    // Bytes from 80h up must come back unchanged, whatever letters a code page puts there.
    char expected = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
    EXPECT_EQ(upper[c], expected) << "byte " << c;
  }
}

}  // namespace
}  // namespace tarnell
