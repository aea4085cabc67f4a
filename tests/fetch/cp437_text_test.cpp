// Feed text to code page 437: what the code page has stays itself, the rest
// is spelled as the caller can read it, and nothing becomes a "?".
#include "fetch/cp437_text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* utf8;
  const char* cp437;
};

TEST(Utf8ToCp437, TransliteratesWhatTheCodePageLacks) {
  const Case cases[] = {
      {"plain ASCII, kept", "plain ASCII, kept"},
      {"caf\u00e9 \u00fcber \u00c5",
       "caf\x82 \x81"
       "ber \x8F"},                                                      // the code page's own
      {"\u2018single\u2019 \u201cdouble\u201d", "'single' \"double\""},  // curly quotes
      {"a\u2013b\u2014c \u2212 1", "a-b-c - 1"},                         // dashes, minus
      {"\u2014 a commissioner\n\u2013 b", "-- a commissioner\n-- b"},    // no list item
      {"wait\u2026", "wait..."},
      {"\u00c0\u00c3 \u0141\u00f3d\u017a \u0218tefan \u1ec7",
       "AA L\xA2"
       "dz Stefan e"},  // base letters
      {"\u0152uvre \u00de\u00e6 stra\u00dfe",
       "OEuvre TH\x91 stra\xE1"
       "e"},
      {"\u20ac5 \u2122 \u00a9", "EUR5 (TM) (C)"},
      {"snow \u2603 party \U0001F389 \u4e2d\u6587", "snow party"},  // no spelling: gone
      {"e\u0301", "e"},                                             // a combining mark goes
      {"tab\there\u00a0nbsp", "tab here nbsp"},
      {"line\nbreak\r\x01\x1a\x7f", "line\nbreak"},  // controls go, \n stays
      {"bad \xff\xfe bytes \xc3", "bad bytes"},      // malformed UTF-8
      {"\xc0\xaf overlong, \xed\xa0\x80 surrogate", "overlong, surrogate"},
      {"\uff21\uff42\uff43", "Abc"},  // full-width forms
  };
  for (const Case& c : cases) EXPECT_EQ(quillan::Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
}

TEST(Utf8ToCp437, WhatIsLeftOutLeavesNoTrace) {
  const Case cases[] = {
      {"Tens gathered at the palace \U0001F1EF\U0001F1F5.", "Tens gathered at the palace."},
      {"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac and \u05e2\u05d1\u05e8\u05d9\u05ea and "
       "\u0627\u0644 text here.",
       "and text here."},
      {"\u6771\u4eac \u2014 Tokyo crowds greet the Emperor \U0001F38C",
       "Tokyo crowds greet the Emperor"},
      {"\u041c\u043e\u0441\u043a\u0432\u0430: \u043c\u044d\u0440 \u2014 Moscow mayor",
       "Moscow mayor"},
      {"\U0001F525 BREAKING: Quake \U0001F525", "BREAKING: Quake"},
      {"North \u2014 \u6771\u4eac \u2014 south", "North - south"},
      {"Storm: \u6771\u4eac hits", "Storm: hits"},
      {"said \u201c\u6771\u4eac\u201d today (\u6771\u4eac) and [Image: \U0001F642] now",
       "said today and now"},
      {"a (\u6771 b) [c \u6771]", "a (b) [c]"},
      {"- \u6771\u4eac item\n\u6771 line two", "- item\nline two"},  // the list mark stays
      {" code \u6771  kept", " code   kept"},  // a preformatted line loses only the mark
      {"well-known, and and twice", "well-known, and and twice"},  // nothing left out: as it was
  };
  for (const Case& c : cases) EXPECT_EQ(quillan::Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
}

TEST(Utf8ToCp437, NeverWritesAControlByteOrTheInvisibleBlank) {
  std::string all;
  for (char32_t c = 1; c < 0x3000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // Each code point as UTF-8.
    if (c < 0x80) {
      all += static_cast<char>(c);
    } else if (c < 0x800) {
      all += static_cast<char>(0xC0 | (c >> 6));
      all += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      all += static_cast<char>(0xE0 | (c >> 12));
      all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      all += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  for (unsigned char b : quillan::Utf8ToCp437(all))
    ASSERT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F && b != 0xFF)) << int(b);
}

TEST(UpperCp437, CapitalsOrBaseLetters) {
  EXPECT_EQ(quillan::UpperCp437("abc xyz 123"), "ABC XYZ 123");
  // e acute, u and o diaeresis have capitals; a grave and i acute do not.
  EXPECT_EQ(quillan::UpperCp437("\x82\x81\x94\x85\xA1"),
            "\x90\x9A\x99"
            "AI");
  EXPECT_EQ(quillan::UpperCp437("stra\xE1"
                                "e"),
            "STRASSE");
}

}  // namespace
