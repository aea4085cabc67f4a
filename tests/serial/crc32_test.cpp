#include "serial/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/serial/zmodem_fake_receiver.h"

namespace tarnell {
namespace {

uint32_t Of(const std::string& s) {
  return Crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(Crc32Test, KnownAnswers) {
  EXPECT_EQ(Of(""), 0u);
  EXPECT_EQ(Of("123456789"), 0xCBF43926u);
  EXPECT_EQ(Of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32Test, AnySplitAndAlignmentGivesTheBitwiseResult) {
  // The eight-byte path and the byte tail must agree wherever a run starts.
  std::string s(1000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 37 + (i >> 3));
  const uint32_t want = ~ztest::BitCrc32(s);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  EXPECT_EQ(Crc32(p, s.size()), want);
  for (size_t cut = 0; cut <= 17; ++cut) {
    uint32_t c = Crc32Update(kCrc32Init, p, cut);
    EXPECT_EQ(~Crc32Update(c, p + cut, s.size() - cut), want) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace tarnell
