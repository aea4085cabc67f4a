// The two checks of XMODEM and YMODEM blocks. A receiver that opens with NAK
// gets the classic 8-bit arithmetic sum of the data bytes; one that opens
// with "C" (or "G") gets CRC-16/XMODEM: polynomial 0x1021, register starting
// at 0, no reflection, no final complement, sent high byte first. The CRC is
// table-driven, eight bytes at a time (eight 256-entry tables built at
// compile time), since every byte of every file goes through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnell {

// Runs `n` bytes through a CRC-16/XMODEM register; start with 0.
uint16_t Crc16Update(uint16_t crc, const uint8_t* data, size_t n);

// The CRC-16/XMODEM of a block: Crc16Update(0, data, n).
uint16_t Crc16(const uint8_t* data, size_t n);

// The sum of the bytes modulo 256.
uint8_t Checksum8(const uint8_t* data, size_t n);

}  // namespace tarnell
