#include "serial/zmodem_link.h"

#include <algorithm>
#include <cstdint>

#include "serial/protocols.h"
#include "serial/zmodem_subpacket.h"

namespace tarnell {

using zm::Header;

namespace {

constexpr int64_t kCheckMs = 100;       // abort hook and carrier while output waits
constexpr int64_t kStallMs = 60000;     // output that has not moved for this long
constexpr int64_t kSliceMs = 200;       // longest single wait
constexpr int64_t kOutputSliceMs = 10;  // wait for input while output waits
constexpr size_t kMaxMarks = 512;       // marks kept before the passed ones are dropped

}  // namespace

void ZmodemLink::QueueHex(uint8_t type, uint32_t value) {
  zm::AppendHexHeader(out_, Header::At(type, value), esc_);
}

void ZmodemLink::QueueBinary(const Header& h) {
  zm::AppendBinaryHeader(out_, h, crc32_, esc_);
}

void ZmodemLink::QueueSubpacket(const uint8_t* data, size_t n, uint8_t end) {
  zm::AppendSubpacket(out_, data, n, end, crc32_, esc_);
}

ZmodemLink::Reply::Kind ZmodemLink::Flush(size_t keep) {
  int64_t lastMove = clock_.MonotonicMs();
  int64_t nextCheck = lastMove;
  for (;;) {
    if (PutSome() > 0) lastMove = clock_.MonotonicMs();
    if (out_.size() <= keep) break;
    int64_t now = clock_.MonotonicMs();
    if (now >= nextCheck) {
      // On a fast line this loop turns over every few kilobytes: look at the
      // abort hook, the carrier and the back channel a few times a second.
      nextCheck = now + kCheckMs;
      Reply::Kind trouble;
      if (!Poll(trouble)) {
        DropUnsent();
        return trouble;
      }
      // A receiver that gave up may stop reading: see its cancel.
      PollBackChannel();
      if (!inbox_.empty() && inbox_.back().kind == Reply::kCancelled) {
        DropUnsent();
        return Reply::kCancelled;
      }
    }
    if (now - lastMove >= kStallMs) {
      DropUnsent();
      return Reply::kStalled;
    }
    // Asking moves the port's own buffer on to the kernel, when the kernel
    // takes it: then the port has room at once, and waiting for the kernel
    // to send some first would leave the receiver idle.
    size_t waiting = port_.OutputWaiting();
    if (PutSome() > 0) {
      lastMove = clock_.MonotonicMs();
      continue;
    }
    port_.WaitOutput(waiting > 1024 ? waiting - 1024 : 0, kSliceMs);
  }
  if (marks_.size() > kMaxMarks) Delivered();  // keep the marks few
  return Reply::kNone;
}

size_t ZmodemLink::PutSome() {
  if (out_.empty()) return 0;
  size_t n = port_.PutString(out_.View());
  handed_ += static_cast<int64_t>(n);
  out_.Drop(n);
  return n;
}

void ZmodemLink::Mark(uint32_t filePosition) {
  marks_.push_back({handed_ + static_cast<int64_t>(out_.size()), filePosition});
}

void ZmodemLink::DropUnsent() {
  out_.Clear();
  while (!marks_.empty() && marks_.back().wireEnd > handed_) marks_.pop_back();
}

void ZmodemLink::Rewound(uint32_t filePosition) {
  marks_.clear();
  delivered_ = filePosition;
}

uint32_t ZmodemLink::Delivered() {
  if (!marks_.empty()) {
    int64_t gone = handed_ - static_cast<int64_t>(port_.OutputWaiting());
    while (!marks_.empty() && marks_.front().wireEnd <= gone) {
      delivered_ = marks_.front().fileEnd;
      marks_.pop_front();
    }
  }
  return delivered_;
}

ZmodemLink::Reply ZmodemLink::FromReader(zm::HeaderReader::Event e) {
  switch (e) {
    case zm::HeaderReader::Event::kHeader:
      return {Reply::kHeader, reader_.header()};
    case zm::HeaderReader::Event::kBadHeader:
      return {Reply::kBadHeader, {}};
    case zm::HeaderReader::Event::kCancelled:
      return {Reply::kCancelled, {}};
    case zm::HeaderReader::Event::kNone:
      break;
  }
  return {Reply::kNone, {}};
}

void ZmodemLink::PollBackChannel() {
  // At most 4 KiB a look, so that a receiver that floods the line cannot
  // hold the sender here.
  for (int i = 0; i < 4096 && inbox_.size() < kMaxReplies && port_.CharReady(); ++i) {
    int c = port_.GetChar();
    if (c < 0) break;
    Reply r = FromReader(reader_.Feed(static_cast<uint8_t>(c)));
    if (r.kind == Reply::kNone) continue;
    inbox_.push_back(r);
    if (r.kind == Reply::kCancelled) break;
  }
}

bool ZmodemLink::TakeReply(Reply& r) {
  if (inbox_.empty()) return false;
  r = inbox_.front();
  inbox_.pop_front();
  return true;
}

ZmodemLink::Reply ZmodemLink::WaitReply(int64_t& deadlineMs) {
  int64_t last = clock_.MonotonicMs();
  int64_t lastDrain = last;
  size_t lastWaiting = SIZE_MAX;
  for (;;) {
    if (Reply r; TakeReply(r)) return r;
    if (onWait) onWait();
    Reply::Kind trouble;
    if (!Poll(trouble)) return {trouble, {}};
    // The port writes its buffer on only when it is called: give it a turn
    // (an empty put) between short waits for input while output waits.
    port_.PutString({});
    size_t waiting = port_.OutputWaiting();
    int64_t now = clock_.MonotonicMs();
    if (waiting > 0) {
      // No answer can come before the receiver has our last bytes, and on
      // a slow line with deep buffers that takes a while: the time for a
      // reply runs from when they are gone, as long as they keep moving.
      if (waiting < lastWaiting) lastDrain = now;
      lastWaiting = waiting;
      if (now - lastDrain < kStallMs) deadlineMs += now - last;
    }
    last = now;
    int64_t left = deadlineMs - now;
    if (left <= 0) return {Reply::kTimeout, {}};
    int64_t slice = waiting > 0 ? kOutputSliceMs : kSliceMs;
    int c = port_.ReadByte(std::min(left, slice));
    if (c == kReadLineGone) return {Reply::kLineGone, {}};
    if (c == kReadTimeout) continue;
    if (Reply r = FromReader(reader_.Feed(static_cast<uint8_t>(c))); r.kind != Reply::kNone)
      return r;
    PollBackChannel();  // the rest of what has arrived, without waiting
  }
}

bool ZmodemLink::Poll(Reply::Kind& trouble) {
  if (port_.AbortRequested()) {
    trouble = Reply::kAbort;
    return false;
  }
  if (!port_.CarrierDetect()) {
    trouble = Reply::kLineGone;
    return false;
  }
  return true;
}

void ZmodemLink::SendCancel() {
  // Eight CAN stop any ZMODEM receiver (five are enough); the backspaces
  // wipe them from a screen that shows them.
  DropUnsent();
  std::string_view cancel = kCancelSequence;
  const int64_t deadline = clock_.MonotonicMs() + 2000;
  while (!cancel.empty() && port_.CarrierDetect()) {
    size_t n = port_.PutString(cancel);
    handed_ += static_cast<int64_t>(n);
    cancel.remove_prefix(n);
    if (cancel.empty() || clock_.MonotonicMs() >= deadline) break;
    port_.WaitOutput(kOutputBufferSize / 2, kSliceMs);
  }
  port_.WaitOutput(0, 1000);
  port_.PurgeInput();
  inbox_.clear();
  reader_.Reset();
}

}  // namespace tarnell
