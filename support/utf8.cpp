/*
 * Encodes and decodes UTF-8 in groups of six bits, the decoder checking lead byte, continuation
 * bytes and finished value in that order.
 */
#include "support/utf8.h"

#include <array>

namespace tarnell {

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Needs i < text.size(), because text[i] is read before any length check.
std::optional<char32_t> NextUtf8(std::string_view text, size_t& i) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // C0 and C1 could only start over-long forms, F5 and up only values past U+10FFFF.
  size_t more = b >= 0xF0 && b <= 0xF4  ? 3
                : b >= 0xE0 && b < 0xF0 ? 2
                : b >= 0xC2 && b < 0xE0 ? 1
                                        : 0;
  if (more == 0 || i + more >= text.size()) {  // not UTF-8, or cut short
    ++i;
    return std::nullopt;
  }
  // Masks off the length bits: 0x1F stays for one more byte, 0x0F for two, 0x07 for three.
  char32_t c = b & (0x3F >> more);
  for (size_t k = 1; k <= more; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // Indexed by more: E0 80 80 decodes to 0, below 0x800, so it is refused as over-long.
  static constexpr std::array<char32_t, 4> kLeast = {0, 0x80, 0x800, 0x10000};
  if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += more + 1;
  return c;
}

}  // namespace tarnell
