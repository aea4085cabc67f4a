/*
 * Each byte takes one table lookup, indexed by the register's high byte XORed with it, so a block
 * can be summed in pieces by passing each result on.
 */
#include "serial/crc16.h"

#include <array>

namespace tarnell {
namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    // Bits shifted past bit 15 stay until the cast: i = 1 ends as 0x11021, stored as 0x1021.
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16Update(uint16_t crc, const uint8_t* data, size_t n) {
  while (n--) crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ *data++) & 0xFF]);
  return crc;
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
