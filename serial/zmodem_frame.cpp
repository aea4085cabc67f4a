#include "serial/zmodem_frame.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "serial/crc16.h"
#include "serial/crc32.h"

namespace tarnell::zm {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsFlowControl(uint8_t c) {
  return (c & 0x7F) == kXon || (c & 0x7F) == kXoff;
}

}  // namespace

Header Header::At(uint8_t type, uint32_t position) {
  Header h;
  h.type = type;
  for (int i = 0; i < 4; ++i) h.b[i] = static_cast<uint8_t>(position >> (8 * i));
  return h;
}

Header Header::Flags(uint8_t type, uint8_t zf0, uint8_t zf1, uint8_t zf2, uint8_t zf3) {
  Header h;
  h.type = type;
  h.b[0] = zf3;
  h.b[1] = zf2;
  h.b[2] = zf1;
  h.b[3] = zf0;
  return h;
}

uint32_t Header::Position() const {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint8_t* FrameBuffer::Reserve(size_t n) {
  if (end_ + n <= capacity_) return buf_.get() + end_;
  size_t used = size();
  if (used + n <= capacity_ && start_ >= used) {
    // Enough room once what waits moves down, and little of it to move.
    std::memcpy(buf_.get(), buf_.get() + start_, used);
  } else {
    size_t cap = std::max<size_t>({capacity_ * 2, used + n, 4096});
    auto grown = std::make_unique<uint8_t[]>(cap);
    if (used) std::memcpy(grown.get(), buf_.get() + start_, used);
    buf_ = std::move(grown);
    capacity_ = cap;
  }
  start_ = 0;
  end_ = used;
  return buf_.get() + end_;
}

void FrameBuffer::Drop(size_t n) {
  start_ += std::min(n, size());
  if (start_ == end_) start_ = end_ = 0;
}

void FrameBuffer::Append(std::string_view bytes) {
  std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
  end_ += bytes.size();
}

void ZdleEscaper::SetEscapeControls(bool on) {
  escCtl_ = on;
  for (uint32_t c = 0; c < 256; ++c) {
    uint32_t k = kPlain;
    switch (c) {
      case kZdle:
      case 0x10:
      case 0x90:
      case 0x11:
      case 0x91:
      case 0x13:
      case 0x93:
        k = kEscape;
        break;
      case 0x0D:
      case 0x8D:
        k = kCr;
        break;
      default:
        break;
    }
    if (on && (c & 0x60) == 0) k = kEscape;
    code_[c] = (k == kEscape ? kZdle : c) | (c ^ 0x40) << 8 | k << 16;
  }
}

inline uint8_t* ZdleEscaper::Put(uint8_t* d, const uint8_t* data, size_t i) const {
  uint8_t c = data[i];
  uint32_t v = code_[c];
  uint32_t k = v >> 16;
  if (k == kCr) [[unlikely]] {
    // An escaped byte never goes out as "@" unless ESCCTL is on, and then
    // every CR is escaped anyway, so the raw byte before serves as
    // "previous"; at the start of a piece it is the last byte that went out.
    uint8_t prev = i > 0 ? data[i - 1] : last_;
    k = (prev & 0x7F) == '@' ? kEscape : kPlain;
    v = (k == kEscape ? kZdle : c) | (c ^ 0x40) << 8;
  }
  const uint8_t two[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::memcpy(d, two, 2);
  return d + k;
}

void ZdleEscaper::Append(FrameBuffer& out, const uint8_t* data, size_t n) {
#if defined(__SSE2__)
  if (!escCtl_) {
    AppendScanning(out, data, n);
    return;
  }
#endif
  AppendByByte(out, data, n);
}

void ZdleEscaper::AppendByByte(FrameBuffer& out, const uint8_t* data, size_t n) {
  if (n == 0) return;
  // Two bytes are written for every byte and the pointer moves on by one or
  // two, so that escapes, which come at random in compressed data, cost no
  // mispredicted branch; only a CR takes a branch (rare).
  uint8_t* start = out.Reserve(2 * n);
  uint8_t* d = start;
  for (size_t i = 0; i < n; ++i) d = Put(d, data, i);
  last_ = d[-1];
  out.Commit(static_cast<size_t>(d - start));
}

#if defined(__SSE2__)
namespace {

__m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One bit per byte of v, the first byte lowest, for the bytes that may need
// an escape without ESCCTL: ZDLE, DLE, XON, XOFF and CR, in either parity.
// The table decides for those (a CR only after "@").
uint64_t MayEscape(__m128i v) {
  const __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x7F));
  auto is = [&](uint8_t c) { return _mm_cmpeq_epi8(low, _mm_set1_epi8(static_cast<char>(c))); };
  const __m128i hit = _mm_or_si128(_mm_or_si128(is(kZdle), is(0x10)),
                                   _mm_or_si128(_mm_or_si128(is(kXon), is(kXoff)), is('\r')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Escapes blocks of kVectors * 16 bytes from data[i] on, moving i and d on,
// while at least twice a block's input is left (every load stays inside the
// input). A block is stored as it is; then each byte that may need an
// escape, in order, goes through put(d, i) at its place in the output, and
// the rest of the block is stored again behind it, as many vectors as the
// block has, since the next such byte may be a block's length away. Random
// data has one such byte in about 26, so a block of 64 has two or three,
// and how many is what the branch cannot predict: one miss per 64 bytes
// costs less than one per 16, and the stores again are cheap beside it.
template <size_t kVectors, typename PutFn>
void EscapeBlocks(const uint8_t* data, size_t n, size_t& i, uint8_t*& d, PutFn put) {
  constexpr size_t kBlock = kVectors * 16;
  while (n - i >= 2 * kBlock) {
    uint64_t mask = 0;
    for (size_t v = 0; v < kVectors; ++v) {
      const __m128i bytes = Load(data + i + 16 * v);
      Store(d + 16 * v, bytes);
      mask |= MayEscape(bytes) << (16 * v);
    }
    size_t at = 0;  // the bytes of the block that are in the output
    for (; mask != 0; mask &= mask - 1) {
      size_t k = static_cast<size_t>(__builtin_ctzll(mask));
      d = put(d + (k - at), i + k);
      at = k + 1;
      for (size_t v = 0; v < kVectors; ++v) Store(d + 16 * v, Load(data + i + at + 16 * v));
    }
    d += kBlock - at;
    i += kBlock;
  }
}

}  // namespace

void ZdleEscaper::AppendScanning(FrameBuffer& out, const uint8_t* data, size_t n) {
  if (n == 0) return;
  // Blocks of 64 bytes while there is room to read ahead, then of 16, then
  // the last few bytes one at a time. The 2n bytes reserved leave room for
  // every store: the output so far is at most twice the input taken, and a
  // store never reaches further than the input left.
  uint8_t* start = out.Reserve(2 * n);
  uint8_t* d = start;
  size_t i = 0;
  auto put = [&](uint8_t* at, size_t k) { return Put(at, data, k); };
  EscapeBlocks<4>(data, n, i, d, put);
  EscapeBlocks<1>(data, n, i, d, put);
  for (; i < n; ++i) d = Put(d, data, i);
  last_ = d[-1];
  out.Commit(static_cast<size_t>(d - start));
}
#endif

void ZdleEscaper::AppendRaw(FrameBuffer& out, std::string_view bytes) {
  if (bytes.empty()) return;
  out.Append(bytes);
  last_ = static_cast<uint8_t>(bytes.back());
}

void ZdleEscaper::PushRaw(FrameBuffer& out, uint8_t c) {
  out.Push(c);
  last_ = c;
}

void AppendHexHeader(FrameBuffer& out, const Header& h, ZdleEscaper& esc) {
  uint8_t raw[5] = {h.type, h.b[0], h.b[1], h.b[2], h.b[3]};
  uint16_t crc = Crc16(raw, 5);
  char text[4 + 14 + 3];
  size_t n = 0;
  text[n++] = kZpad;
  text[n++] = kZpad;
  text[n++] = static_cast<char>(kZdle);
  text[n++] = kZhex;
  auto hex = [&](uint8_t v) {
    text[n++] = kHexDigits[v >> 4];
    text[n++] = kHexDigits[v & 15];
  };
  for (uint8_t v : raw) hex(v);
  hex(static_cast<uint8_t>(crc >> 8));
  hex(static_cast<uint8_t>(crc));
  text[n++] = '\r';
  text[n++] = '\n';
  if (h.type != kZack && h.type != kZfin) text[n++] = kXon;
  esc.AppendRaw(out, std::string_view(text, n));
}

void AppendBinaryHeader(FrameBuffer& out, const Header& h, bool crc32, ZdleEscaper& esc) {
  uint8_t raw[9] = {h.type, h.b[0], h.b[1], h.b[2], h.b[3]};
  size_t n = 5;
  if (crc32) {
    uint32_t crc = Crc32(raw, 5);
    for (int i = 0; i < 4; ++i) raw[n++] = static_cast<uint8_t>(crc >> (8 * i));
  } else {
    uint16_t crc = Crc16(raw, 5);
    raw[n++] = static_cast<uint8_t>(crc >> 8);
    raw[n++] = static_cast<uint8_t>(crc);
  }
  const char lead[3] = {kZpad, static_cast<char>(kZdle),
                        static_cast<char>(crc32 ? kZbin32 : kZbin)};
  esc.AppendRaw(out, std::string_view(lead, 3));
  esc.Append(out, raw, n);
}

void HeaderReader::Reset() {
  state_ = State::kIdle;
  canRun_ = 0;
  escape_ = false;
  count_ = 0;
}

HeaderReader::Event HeaderReader::Feed(uint8_t c) {
  // Five CAN in a row never occur inside a valid frame (ZDLE ZDLE is sent as
  // ZDLE "X"), whatever state we are in: it is the other side's cancel.
  canRun_ = c == kCan ? canRun_ + 1 : 0;
  if (canRun_ >= 5) {
    Reset();
    return Event::kCancelled;
  }
  switch (state_) {
    case State::kIdle:
      if ((c & 0x7F) == kZpad) state_ = State::kPad;
      return Event::kNone;
    case State::kPad:
      if ((c & 0x7F) == kZpad) return Event::kNone;
      state_ = c == kZdle ? State::kPadDle : State::kIdle;
      return Event::kNone;
    case State::kPadDle:
      count_ = 0;
      escape_ = false;
      highNibble_ = true;
      switch (c & 0x7F) {
        case kZhex:
          state_ = State::kHex;
          want_ = 7;
          break;
        case kZbin:
          state_ = State::kBinary;
          crc32_ = false;
          want_ = 7;
          break;
        case kZbin32:
          state_ = State::kBinary;
          crc32_ = true;
          want_ = 9;
          break;
        default:
          state_ = State::kIdle;
          break;
      }
      return Event::kNone;
    case State::kHex:
      return FeedHex(c);
    case State::kBinary:
      return FeedBinary(c);
  }
  return Event::kNone;
}

HeaderReader::Event HeaderReader::FeedHex(uint8_t c) {
  c &= 0x7F;
  if (c == kXon || c == kXoff) return Event::kNone;
  int v = HexValue(c);
  if (v < 0) {
    state_ = (c == kZpad) ? State::kPad : State::kIdle;
    return Event::kBadHeader;
  }
  if (highNibble_) {
    bytes_[count_] = static_cast<uint8_t>(v << 4);
  } else {
    bytes_[count_++] |= static_cast<uint8_t>(v);
  }
  highNibble_ = !highNibble_;
  crc32_ = false;
  return count_ == want_ ? Finish() : Event::kNone;
}

HeaderReader::Event HeaderReader::FeedBinary(uint8_t c) {
  if (escape_) {
    escape_ = false;
    if (IsFlowControl(c)) {
      escape_ = true;
      return Event::kNone;
    }
    if (c == kZrub0) {
      c = 0x7F;
    } else if (c == kZrub1) {
      c = 0xFF;
    } else if ((c & 0x60) == 0x40) {
      c ^= 0x40;
    } else if (c == kZdle) {
      escape_ = true;  // part of a CAN run; counted in Feed
      return Event::kNone;
    } else {
      state_ = State::kIdle;
      return Event::kBadHeader;
    }
  } else if (c == kZdle) {
    escape_ = true;
    return Event::kNone;
  } else if (IsFlowControl(c)) {
    return Event::kNone;
  }
  bytes_[count_++] = c;
  return count_ == want_ ? Finish() : Event::kNone;
}

HeaderReader::Event HeaderReader::Finish() {
  state_ = State::kIdle;
  bool good;
  if (crc32_) {
    uint32_t crc = Crc32(bytes_, 5);
    uint32_t got = uint32_t{bytes_[5]} | uint32_t{bytes_[6]} << 8 | uint32_t{bytes_[7]} << 16 |
                   uint32_t{bytes_[8]} << 24;
    good = crc == got;
  } else {
    good = Crc16(bytes_, 7) == 0;  // the CRC-16 of data and its CRC is 0
  }
  if (!good) return Event::kBadHeader;
  header_.type = bytes_[0];
  std::memcpy(header_.b, bytes_ + 1, 4);
  return Event::kHeader;
}

}  // namespace tarnell::zm
