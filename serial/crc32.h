// CRC-32 as ZMODEM uses it (the IEEE 802.3 polynomial, reflected, 0xEDB88320;
// start with kCrc32Init, complement at the end). Computed eight bytes at a
// time from eight 256-entry tables built once at compile time, because the
// sender runs every byte of every file through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnell {

constexpr uint32_t kCrc32Init = 0xFFFFFFFFu;

// Runs `n` bytes through a CRC register (not complemented): start with
// kCrc32Init and complement the result when the data is complete.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t n);

uint32_t Crc32UpdateByTable(uint32_t crc, const uint8_t* data, size_t n);

// The finished CRC-32 of a block: ~Crc32Update(kCrc32Init, data, n).
uint32_t Crc32(const uint8_t* data, size_t n);

}  // namespace tarnell
