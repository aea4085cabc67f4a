#include "serial/telnet_port.h"

#include <algorithm>
#include <cstring>

namespace tarnell {
namespace {

// Data is escaped in pieces of this size; what the inner port does not take
// of one waits in the port (at most twice this), and no more is taken then.
constexpr size_t kEscapePiece = 8192;
// The longest the held-back bytes wait before the port looks at them again
// while it waits for input.
constexpr int64_t kHeldSliceMs = 100;
// Spans are merged beyond this many, so a long run of single-byte puts
// cannot grow the list without end.
constexpr size_t kMaxSpans = 4096;
// The most wire bytes a purge reads: what a caller typed ahead, not a flood.
constexpr size_t kPurgeBudget = 64 * 1024;

}  // namespace

TelnetPort::TelnetPort(std::unique_ptr<Port> inner, Clock& clock)
    : LayeredPort(std::move(inner), clock) {
  replies_ = codec_.Start();
  SendReplies();
}

void TelnetPort::Note(size_t wire, size_t data) {
  if (wire == 0) return;
  spanWire_ += wire;
  spanData_ += data;
  // Spans of plain data (one wire byte a data byte) merge without losing
  // anything; beyond the cap the oldest two merge.
  if (!spans_.empty() && spans_.back().wire == spans_.back().data && wire == data) {
    spans_.back().wire += wire;
    spans_.back().data += data;
  } else {
    spans_.push_back({wire, data});
  }
  if (spans_.size() > kMaxSpans) {
    Span first = spans_.front();
    spans_.pop_front();
    spans_.front().wire += first.wire;
    spans_.front().data += first.data;
  }
}

void TelnetPort::Settle(size_t wireWaiting) {
  while (spanWire_ > wireWaiting && !spans_.empty()) {
    size_t gone = spanWire_ - wireWaiting;
    Span& s = spans_.front();
    if (s.wire <= gone) {
      spanWire_ -= s.wire;
      spanData_ -= s.data;
      spans_.pop_front();
      continue;
    }
    // Part of this span has left: its data bytes are taken to have gone in
    // proportion, rounding what is left up.
    size_t wireLeft = s.wire - gone;
    size_t dataLeft = (s.data * wireLeft + s.wire - 1) / s.wire;
    spanWire_ -= gone;
    spanData_ -= s.data - dataLeft;
    s.wire = wireLeft;
    s.data = dataLeft;
  }
  if (spans_.empty()) spanWire_ = spanData_ = 0;
}

size_t TelnetPort::WireWaiting() {
  return inner_->OutputWaiting() + Held();
}

size_t TelnetPort::BufferBytes() const {
  return held_.capacity() + scratch_.capacity() + replies_.capacity() + in_.capacity() +
         spans_.size() * sizeof(Span);
}

void TelnetPort::Hold(std::string_view wire) {
  if (wire.empty()) return;
  if (heldPos_ > 0) {
    held_.erase(0, heldPos_);
    heldPos_ = 0;
  }
  held_.append(wire);
}

bool TelnetPort::FlushHeld() {
  if (Held() == 0) return true;
  heldPos_ += inner_->PutString(std::string_view(held_).substr(heldPos_));
  if (heldPos_ == held_.size()) {
    held_.clear();
    heldPos_ = 0;
  } else if (heldPos_ >= held_.size() / 2) {
    held_.erase(0, heldPos_);  // no more than was written since the last cut
    heldPos_ = 0;
  }
  return Held() == 0;
}

size_t TelnetPort::ReplyLimit() const {
  return kHeldBound > Held() ? kHeldBound - Held() : 0;
}

void TelnetPort::SendReplies() {
  if (replies_.empty()) return;
  Note(replies_.size(), 0);
  size_t n = FlushHeld() ? inner_->PutString(replies_) : 0;
  Hold(std::string_view(replies_).substr(n));
  replies_.clear();
}

size_t TelnetPort::PutString(std::string_view bytes) {
  if (!inner_->CarrierSeen()) return 0;
  if (!FlushHeld()) return 0;  // the wire keeps its order
  if (bytes.empty()) {
    inner_->PutString(bytes);  // lets the inner port flush its buffer
    return 0;
  }
  size_t taken = 0;
  while (taken < bytes.size() && Held() == 0) {
    std::string_view piece = bytes.substr(taken, kEscapePiece);
    if (!std::memchr(piece.data(), 0xFF, piece.size())) {
      // The common case: nothing to escape, no copy.
      size_t n = inner_->PutString(piece);
      Note(n, n);
      taken += n;
      if (n < piece.size()) break;
      continue;
    }
    // What the inner port does not take of an escaped piece waits here, so
    // no piece is escaped twice.
    scratch_.clear();
    TelnetCodec::Escape(piece, scratch_);
    size_t n = inner_->PutString(scratch_);
    Hold(std::string_view(scratch_).substr(n));
    Note(scratch_.size(), piece.size());
    taken += piece.size();
  }
  return taken;
}

size_t TelnetPort::OutputWaiting() {
  FlushHeld();
  Settle(WireWaiting());
  return spanData_;
}

// The wire level at which no more than `level` data bytes are left: the
// newest spans that hold at most that many, less what is still held here.
size_t TelnetPort::InnerLevel(size_t level) {
  size_t wire = 0, data = 0;
  for (auto it = spans_.rbegin(); it != spans_.rend(); ++it) {
    if (data + it->data > level) break;
    data += it->data;
    wire += it->wire;
  }
  return wire > Held() ? wire - Held() : 0;
}

void TelnetPort::Decode(int byte) {
  char b = static_cast<char>(byte);
  codec_.Receive(std::string_view(&b, 1), in_, replies_, ReplyLimit());
}

bool TelnetPort::CharReady() {
  if (inPos_ < in_.size()) return true;
  in_.clear();
  inPos_ = 0;
  FlushHeld();
  // Up to the next data byte: commands before it are consumed, so that they
  // alone do not leave the inner port's descriptor readable for the door's
  // wait; a storm of them is taken a budget at a time.
  for (size_t budget = kDecodeBudget; in_.empty() && budget > 0 && inner_->CharReady(); --budget)
    Decode(inner_->GetChar());
  SendReplies();
  return inPos_ < in_.size();
}

int TelnetPort::GetChar() {
  if (!CharReady()) return inner_->CarrierSeen() ? kReadTimeout : kReadLineGone;
  return static_cast<uint8_t>(in_[inPos_++]);
}

int TelnetPort::ReadByte(int64_t timeoutMs) {
  int64_t deadline = clock_.MonotonicMs() + std::max<int64_t>(0, timeoutMs);
  for (;;) {
    if (CharReady()) return GetChar();
    int64_t left = std::max<int64_t>(0, deadline - clock_.MonotonicMs());
    if (Held() > 0) {
      // The last bytes put are still here (the inner buffer was full): let
      // them go before the answer to them is awaited.
      inner_->WaitOutput(kOutputBufferSize - std::min(Held(), kOutputBufferSize),
                         std::min(left, kHeldSliceMs));
      FlushHeld();
      left = std::max<int64_t>(0, deadline - clock_.MonotonicMs());
    }
    int64_t slice = Held() == 0 ? left : std::min(left, kHeldSliceMs);
    int r = inner_->ReadByte(slice);
    if (r == kReadLineGone) return r;
    if (r == kReadTimeout) {
      if (clock_.MonotonicMs() >= deadline) return kReadTimeout;
      if (Held() == 0) return kReadTimeout;  // the inner wait ended early: a signal
      continue;
    }
    Decode(r);
    SendReplies();
    if (inPos_ < in_.size()) return GetChar();
  }
}

void TelnetPort::PurgeInput() {
  // What has arrived is read through the codec, so that commands among the
  // purged bytes are still answered; a flood beyond the budget stays for
  // later reads.
  in_.clear();
  inPos_ = 0;
  FlushHeld();
  for (size_t budget = kPurgeBudget; budget > 0 && inner_->CharReady(); --budget) {
    Decode(inner_->GetChar());
    in_.clear();
  }
  SendReplies();
}

std::optional<WindowCells> TelnetPort::WindowSize() {
  if (codec_.WindowColumns() == 0 || codec_.WindowRows() == 0) return std::nullopt;
  return WindowCells{codec_.WindowColumns(), codec_.WindowRows()};
}

void TelnetPort::Close() {
  FlushHeld();
  inner_->Close();
}

}  // namespace tarnell
