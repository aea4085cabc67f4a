// UTF-8 both ways: what is taken and what is refused, and that a scan
// over a broken text goes on at the next byte.
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnell {
namespace {

TEST(Utf8, EachLengthThereAndBack) {
  for (char32_t c : {U'A', U'\u00EB', U'\u2019', U'\U0001F600', U'\U0010FFFF'}) {
    std::string bytes;
    AppendUtf8(c, bytes);
    size_t i = 0;
    auto back = NextUtf8(bytes, i);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
    EXPECT_EQ(i, bytes.size());
  }
}

TEST(Utf8, RefusesWhatIsNoUtf8AndMovesOneByte) {
  const char* cases[] = {
      "\x80",              // a continuation byte alone
      "\xC0\xAF",          // over-long "/"
      "\xE0\x80\xAF",      // over-long, three bytes
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  // never a lead byte
      "\xE2\x80",          // cut short
      "\xC3(",             // a lead byte without its continuation
  };
  for (const char* text : cases) {
    size_t i = 0;
    EXPECT_FALSE(NextUtf8(text, i)) << text;
    EXPECT_EQ(i, 1u) << text;
  }
}

}  // namespace
}  // namespace tarnell
