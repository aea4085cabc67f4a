#include "door/caller_port.h"

#include <algorithm>

#include "console/cp437.h"
#include "support/text.h"
#include "support/utf8.h"

namespace tarnell {
namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kNul = 0;

}  // namespace

CallerPort::CallerPort(std::unique_ptr<Port> inner, Clock& clock, bool utf8)
    : LayeredPort(std::move(inner), clock), utf8_(utf8) {}

void CallerPort::SetBinary(bool on) {
  binary_ = on;
  // A sequence half read belongs to neither side of the switch.
  need_ = 0;
  afterCr_ = false;
}

bool CallerPort::FlushHeld() {
  if (held_.empty()) return true;
  held_.erase(0, inner_->PutString(held_));
  return held_.empty();
}

size_t CallerPort::PutString(std::string_view bytes) {
  if (!FlushHeld()) return 0;  // the line keeps its order
  if (binary_ || !utf8_) return inner_->PutString(bytes);
  std::string wire;
  wire.reserve(bytes.size() * 3);
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    // The controls are the caller's terminal's own (CR, LF, BS, ESC, FF,
    // BEL), not the PC's glyphs for them.
    if (b < 0x80)
      wire.push_back(c);
    else
      AppendUtf8(Cp437ToUnicode(b), wire);
  }
  size_t n = inner_->PutString(wire);
  held_.assign(wire, n);
  return bytes.size();
}

size_t CallerPort::OutputWaiting() {
  FlushHeld();
  return inner_->OutputWaiting() + held_.size();
}

// Room for the held-back bytes first, then the level itself.
size_t CallerPort::InnerLevel(size_t level) {
  return level > held_.size() ? level - held_.size() : 0;
}

void CallerPort::Take(uint8_t byte) {
  if (binary_) {
    ready_ = byte;
    return;
  }
  bool drop = afterCr_ && (byte == kLf || byte == kNul);
  afterCr_ = byte == kCr;
  if (drop) return;
  if (utf8_)
    Decode(byte);
  else
    ready_ = byte;
}

void CallerPort::Decode(uint8_t b) {
  if (need_ > 0 && b >= 0x80 && b <= 0xBF) {
    uint8_t low = second_ ? secondLow_ : 0x80;
    uint8_t high = second_ ? secondHigh_ : 0xBF;
    second_ = false;
    if (b < low || b > high) {
      need_ = 0;  // an over-long form or a surrogate: dropped
      return;
    }
    code_ = (code_ << 6) | (b & 0x3F);
    if (--need_ == 0) {
      int cp = UnicodeToCp437(code_);
      if (cp >= 0x80) ready_ = cp;
    }
    return;
  }
  // Anything else ends a sequence under way, which is dropped unfinished.
  need_ = 0;
  second_ = true;
  secondLow_ = 0x80;
  secondHigh_ = 0xBF;
  if (b < 0x80) {
    ready_ = b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    code_ = b & 0x1F;
    need_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    code_ = b & 0x0F;
    need_ = 2;
    if (b == 0xE0) secondLow_ = 0xA0;
    if (b == 0xED) secondHigh_ = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    code_ = b & 0x07;
    need_ = 3;
    if (b == 0xF0) secondLow_ = 0x90;
    if (b == 0xF4) secondHigh_ = 0x8F;
  }
  // 80-C1 alone and F5-FF are never UTF-8: dropped.
}

bool CallerPort::CharReady() {
  for (size_t budget = kDecodeBudget; ready_ < 0 && budget > 0 && RawReady(); --budget) {
    int c = RawByte();
    if (c < 0) break;
    Take(static_cast<uint8_t>(c));
  }
  return ready_ >= 0;
}

int CallerPort::GetChar() {
  if (!CharReady()) {
    // Nothing waits; the inner port says whether the line is gone.
    int c = inner_->GetChar();
    if (c < 0) return c;
    Take(static_cast<uint8_t>(c));
    if (ready_ < 0) return kReadTimeout;
  }
  int c = ready_;
  ready_ = -1;
  return c;
}

int CallerPort::ReadByte(int64_t timeoutMs) {
  int64_t deadline = clock_.MonotonicMs() + std::max<int64_t>(0, timeoutMs);
  for (;;) {
    if (CharReady()) return GetChar();
    int64_t left = deadline - clock_.MonotonicMs();
    int c = inner_->ReadByte(std::max<int64_t>(left, 0));
    if (c < 0) return c;
    Take(static_cast<uint8_t>(c));
    if (ready_ < 0 && left <= 0) return kReadTimeout;
  }
}

void CallerPort::PurgeInput() {
  inner_->PurgeInput();
  ahead_.clear();
  aheadPos_ = 0;
  ready_ = -1;
  need_ = 0;
  afterCr_ = false;
}

BinaryLine::BinaryLine(Door& door) : port_(dynamic_cast<CallerPort*>(door.port.get())) {
  if (!port_) return;
  was_ = port_->Binary();
  port_->SetBinary(true);
}

BinaryLine::~BinaryLine() {
  if (port_) port_->SetBinary(was_);
}

bool Utf8Wanted(const char* setting) {
  if (!setting) return false;
  std::string v = UpperCaseText(setting);
  return v == "ON" || v == "YES" || v == "1" || v == "UTF8" || v == "UTF-8";
}

}  // namespace tarnell
