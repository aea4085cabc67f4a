// CRC-32 as ZMODEM uses it (the IEEE 802.3 polynomial, reflected, 0xEDB88320;
// start with kCrc32Init, complement at the end). The sender runs every byte
// of every file through it, so where the processor multiplies without carry
// (PCLMULQDQ, checked at run time) blocks of 64 bytes and more are folded
// 16 bytes at a time; otherwise, and for what is left over, eight 256-entry
// tables built at compile time take eight bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnell {

constexpr uint32_t kCrc32Init = 0xFFFFFFFFu;

// Runs `n` bytes through a CRC register (not complemented): start with
// kCrc32Init and complement the result when the data is complete.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t n);

// The same from the tables alone: Crc32Update's path on other processors,
// public so that the tests and the benchmark hold the two against each other.
uint32_t Crc32UpdateByTable(uint32_t crc, const uint8_t* data, size_t n);

// The finished CRC-32 of a block: ~Crc32Update(kCrc32Init, data, n).
uint32_t Crc32(const uint8_t* data, size_t n);

}  // namespace tarnell
