#include "serial/crc32.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARNELL_CRC32_CLMUL 1
#endif

namespace tarnell {
namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // t[k][i]: the register after byte i followed by k zero bytes.
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

#if defined(TARNELL_CRC32_CLMUL)
// Folding with carry-less multiplication, the method of Gopal et al., "Fast
// CRC Computation for Generic Polynomials Using PCLMULQDQ" (Intel, 2009),
// in its bit-reflected form. Four 128-bit lanes take 64 bytes a round: each
// lane is multiplied by x^512 mod P (split in two 64-bit halves, k1 and k2)
// and the next 64 bytes are added in. At the end the lanes fold into one
// (k3, k4: x^128), that 128-bit remainder into 64 bits (k4, k5), and a
// Barrett reduction by P and mu = x^64 / P brings it to the 32-bit register.
// The constants are those of the paper for 0xEDB88320, each shifted left by
// one for the reflected bit order. n is a multiple of 16, at least 64.
// The functions are compiled for PCLMULQDQ and SSE4.1 whatever the build
// targets, and called only where the processor has both.
#define TARNELL_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// x times x^(2 * 64 * lanes) mod P, with what comes next added in: x's low
// 64 bits times k's low half, its high bits times k's high half.
TARNELL_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

TARNELL_CLMUL_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TARNELL_CLMUL_TARGET uint32_t FoldClmul(uint32_t crc, const uint8_t* data, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(data + 16), x3 = Load(data + 32), x4 = Load(data + 48);
  data += 64;
  n -= 64;
  for (; n >= 64; data += 64, n -= 64) {
    x1 = Fold(x1, k1k2, Load(data));
    x2 = Fold(x2, k1k2, Load(data + 16));
    x3 = Fold(x3, k1k2, Load(data + 32));
    x4 = Fold(x4, k1k2, Load(data + 48));
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; n >= 16; data += 16, n -= 16) x1 = Fold(x1, k3k4, Load(data));

  // 128 bits to 64: the low half times k4 added to the high half.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  // 64 to 32 bits plus the remainder to reduce: the low 32 bits times k5.
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  // Barrett: q = (x mod x^32) * mu, then x + (q mod x^32) * P.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}
#endif

}  // namespace

uint32_t Crc32UpdateByTable(uint32_t crc, const uint8_t* data, size_t n) {
  const auto& t = kTables;
  while (n >= 8) {
    // Little-endian composition by hand, so the result does not depend on
    // the machine's byte order.
    uint32_t lo = crc ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                         uint32_t{data[3]} << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    data += 8;
    n -= 8;
  }
  while (n--) crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
  return crc;
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t n) {
#if defined(TARNELL_CRC32_CLMUL)
  // Decided once: the processor does not change under us.
  static const bool kClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  if (kClmul && n >= 64) {
    size_t folded = n & ~size_t{15};
    crc = FoldClmul(crc, data, folded);
    data += folded;
    n -= folded;
  }
#endif
  return Crc32UpdateByTable(crc, data, n);
}

uint32_t Crc32(const uint8_t* data, size_t n) {
  return ~Crc32Update(kCrc32Init, data, n);
}

}  // namespace tarnell
