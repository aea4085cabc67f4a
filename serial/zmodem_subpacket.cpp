/*
 * Builds one subpacket at the end of the caller's buffer, so the appends must run in wire order.
 */
#include "serial/zmodem_subpacket.h"

#include "serial/crc16.h"
#include "serial/crc32.h"

namespace tarnell::zm {

void AppendSubpacket(FrameBuffer& out, const uint8_t* data, size_t n, uint8_t frameEnd, bool crc32,
                     ZdleEscaper& esc) {
  esc.Append(out, data, n);
  esc.PushRaw(out, kZdle);
  esc.PushRaw(out, frameEnd);
  uint8_t check[4];
  size_t len;
  if (crc32) {
    // Taken over the bytes before escaping, without the ZDLE; 0x11223344 leaves as 44 33 22 11.
    uint32_t crc = ~Crc32Update(Crc32Update(kCrc32Init, data, n), &frameEnd, 1);
    for (int i = 0; i < 4; ++i) check[i] = static_cast<uint8_t>(crc >> (8 * i));
    len = 4;
  } else {
    uint16_t crc = Crc16Update(Crc16Update(0, data, n), &frameEnd, 1);
    check[0] = static_cast<uint8_t>(crc >> 8);
    check[1] = static_cast<uint8_t>(crc);
    len = 2;
  }
  // Check bytes can have any value, control codes included.
  esc.Append(out, check, len);
  if (frameEnd == kZcrcw) esc.PushRaw(out, kXon);
}

}  // namespace tarnell::zm
