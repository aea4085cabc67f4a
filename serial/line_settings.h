#pragma once

#include <cstdint>

namespace tarnell {

enum class Parity : uint8_t { kNone, kOdd, kEven, kMark, kSpace };

// How a serial line is to be opened.
struct LineSettings {
  int32_t rate = 0;  // bits per second
  Parity parity = Parity::kNone;
  uint8_t dataBits = 8;
  uint8_t stopBits = 1;
  uint8_t flowControlMode = 2;  // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
  // How the BBS handed the line over: with type 2 the inherited socket
  // `handle` is the line (a DOOR32.SYS call); otherwise standard I/O or a
  // device.
  uint8_t commType = 1;
  int32_t handle = -1;
};

}  // namespace tarnell
