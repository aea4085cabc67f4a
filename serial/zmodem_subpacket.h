// ZMODEM data subpackets: up to 1024 bytes of data, escaped, then ZDLE and
// the frame-end byte that says what follows (ZCRCG/ZCRCQ/ZCRCW/ZCRCE), then
// the CRC of data and frame end, escaped as well. CRC-32 goes out low byte
// first and complemented, CRC-16 high byte first. A ZCRCW subpacket is
// followed by XON, since the receiver may have stopped us with XOFF while it
// wrote its disk and must answer before we go on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/zmodem_frame.h"

namespace tarnell::zm {

// The longest subpacket we send; some receivers refuse anything longer.
constexpr size_t kMaxSubpacket = 1024;

void AppendSubpacket(FrameBuffer& out, const uint8_t* data, size_t n, uint8_t frameEnd, bool crc32,
                     ZdleEscaper& esc);

}  // namespace tarnell::zm
