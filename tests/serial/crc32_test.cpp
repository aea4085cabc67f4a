#include "serial/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

TEST(Crc32Test, FoldingAgreesWithTheTablesForEveryLengthAndAlignment) {
  // Crc32Update folds with carry-less multiplication where the processor
  // has it (64 bytes and more, in 16-byte steps, the tail by table); the
  // table version is the reference, itself checked against the bitwise CRC.
  std::mt19937 rng(3);
  std::vector<uint8_t> buf(16 + 1100);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (size_t n : {size_t{1024}, size_t{1025}, size_t{1100}})
    EXPECT_EQ(~Crc32UpdateByTable(kCrc32Init, buf.data(), n),
              ~ztest::BitCrc32(std::string(buf.begin(), buf.begin() + n)));
  for (size_t n = 0; n <= 300; ++n) {
    for (size_t offset = 0; offset < 16; ++offset) {
      const uint32_t start = offset == 0 ? kCrc32Init : static_cast<uint32_t>(rng());
      // A copy of exactly n bytes, so that the sanitizer sees a read past it.
      const std::vector<uint8_t> piece(buf.begin() + offset, buf.begin() + offset + n);
      ASSERT_EQ(Crc32Update(start, piece.data(), n), Crc32UpdateByTable(start, piece.data(), n))
          << n << " bytes at offset " << offset;
    }
  }
  const std::vector<uint8_t> zeros(1024, 0), ones(1024, 0xFF);
  for (const auto* v : {&zeros, &ones})
    EXPECT_EQ(Crc32Update(kCrc32Init, v->data(), v->size()),
              Crc32UpdateByTable(kCrc32Init, v->data(), v->size()));
}

}  // namespace
}  // namespace tarnell
