#include "serial/crc16.h"

#include <array>

namespace tarnell {
namespace {

using Table = std::array<uint16_t, 256>;

// kTables[0][b]: the register after byte b meets a register of 0. Each
// further table is the same byte followed by one more zero byte, so that
// eight bytes are taken at once: every byte's part depends on its place
// only, and the eight lookups do not wait on each other (a byte at a time,
// each lookup waits for the last, and a 1K block costs several times more).
constexpr std::array<Table, 8> MakeTables() {
  std::array<Table, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[0][i] = static_cast<uint16_t>(c);
  }
  for (size_t k = 1; k < t.size(); ++k)
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t prev = t[k - 1][i];
      t[k][i] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}

constexpr std::array<Table, 8> kTables = MakeTables();

uint16_t Crc16Bytewise(uint16_t crc, const uint8_t* data, size_t n) {
  while (n--) crc = static_cast<uint16_t>((crc << 8) ^ kTables[0][((crc >> 8) ^ *data++) & 0xFF]);
  return crc;
}

}  // namespace

uint16_t Crc16Update(uint16_t crc, const uint8_t* data, size_t n) {
  const auto& t = kTables;
  for (; n >= 8; n -= 8, data += 8) {
    // The register's two bytes meet the first two data bytes.
    crc = static_cast<uint16_t>(t[7][(crc >> 8) ^ data[0]] ^ t[6][(crc & 0xFF) ^ data[1]] ^
                                t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^
                                t[1][data[6]] ^ t[0][data[7]]);
  }
  return Crc16Bytewise(crc, data, n);
}

uint16_t Crc16(const uint8_t* data, size_t n) {
  return Crc16Update(0, data, n);
}

uint8_t Checksum8(const uint8_t* data, size_t n) {
  unsigned sum = 0;
  while (n--) sum += *data++;
  return static_cast<uint8_t>(sum);
}

}  // namespace tarnell
