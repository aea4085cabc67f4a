// The code page 437 table against the C library's own converter, and the
// glyphs the PC shows for control codes.
#include "console/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace tarnell {
namespace {

char32_t IconvCp437(uint8_t b) {
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in = static_cast<char>(b);
  unsigned char out[4] = {};
  char* inp = &in;
  char* outp = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = 4;
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return 0;
  return out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
}

TEST(Cp437, PrintableHalfMatchesTheSystemConverter) {
  iconv_t probe = iconv_open("UTF-32LE", "IBM437");
  if (probe == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "SKIP: no IBM437 converter";
  iconv_close(probe);
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;  // the converter keeps DEL a control; the PC shows a house
    EXPECT_EQ(Cp437ToUnicode(static_cast<uint8_t>(b)), IconvCp437(static_cast<uint8_t>(b)))
        << "byte " << std::hex << b;
  }
}

TEST(Cp437, ControlCodesShowAsTheirGlyphs) {
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(Cp437ToUnicode(0x01), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(0x07), U'\u2022');
  EXPECT_EQ(Cp437ToUnicode(0x0D), U'\u266A');
  EXPECT_EQ(Cp437ToUnicode(0x1B), U'\u2190');
  EXPECT_EQ(Cp437ToUnicode(0x1F), U'\u25BC');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  for (int b = 0; b < 0x20; ++b) EXPECT_GE(Cp437ToUnicode(static_cast<uint8_t>(b)), U' ');
}

TEST(Cp437, TypedCharactersMapBack) {
  for (int b = 0x80; b < 0x100; ++b)
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << std::hex << b;
  EXPECT_EQ(UnicodeToCp437(U'a'), 'a');
  EXPECT_EQ(UnicodeToCp437(U'\u00E9'), 0x82);  // é
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);    // the euro sign is not in the set
}

}  // namespace
}  // namespace tarnell
