// Known answers for the block checks, and the property a receiver relies on:
// running the CRC over the data followed by its own CRC (high byte first)
// leaves 0 in the register.
#include "serial/crc16.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnell {
namespace {

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(Crc16Test, KnownAnswers) {
  struct Case {
    std::string data;
    uint16_t crc;
    uint8_t sum;
  };
  const Case cases[] = {
      {"", 0x0000, 0x00},
      {"123456789", 0x31C3, 0xDD},  // the standard CRC-16/XMODEM check value
      {"A", 0x58E5, 0x41},
      {std::string(128, '\x1A'), 0xF8B0, 0x00},  // 128 * 0x1A = 0xD00
      {std::string(4, '\xFF'), 0x99CF, 0xFC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    EXPECT_EQ(Crc16(Bytes(c.data), c.data.size()), c.crc);
    EXPECT_EQ(Checksum8(Bytes(c.data), c.data.size()), c.sum);
  }
}

// The register a bit at a time, as the polynomial defines it.
uint16_t BitwiseCrc16(uint16_t crc, const std::string& data) {
  for (unsigned char byte : data) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int k = 0; k < 8; ++k)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

TEST(Crc16Test, EveryLengthAndStartingRegisterMatchesTheBitwiseDefinition) {
  // Lengths around the eight bytes the CRC takes at once, with the register
  // left by earlier data.
  std::string data;
  for (int i = 0; i < 70; ++i) data += static_cast<char>((i * 151 + 7) & 0xFF);
  for (uint16_t start : {0x0000, 0x1D0F, 0xFFFF, 0x8001}) {
    for (size_t n = 0; n <= data.size(); ++n) {
      SCOPED_TRACE(::testing::Message() << "start " << start << " length " << n);
      std::string piece = data.substr(data.size() - n);
      EXPECT_EQ(Crc16Update(start, Bytes(piece), n), BitwiseCrc16(start, piece));
    }
  }
}

TEST(Crc16Test, UpdateInPiecesEqualsWholeAndResidueIsZero) {
  std::string data;
  for (int i = 0; i < 1024; ++i) data += static_cast<char>((i * 37 + 11) & 0xFF);
  uint16_t whole = Crc16(Bytes(data), data.size());
  uint16_t pieces = Crc16Update(0, Bytes(data), 100);
  pieces = Crc16Update(pieces, Bytes(data) + 100, data.size() - 100);
  EXPECT_EQ(pieces, whole);

  std::string framed = data;
  framed += static_cast<char>(whole >> 8);
  framed += static_cast<char>(whole & 0xFF);
  EXPECT_EQ(Crc16(Bytes(framed), framed.size()), 0);
}

}  // namespace
}  // namespace tarnell
