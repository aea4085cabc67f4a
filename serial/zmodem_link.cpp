#include "serial/zmodem_link.h"

#include <algorithm>
#include <cstdint>

#include "serial/port.h"
#include "serial/protocols.h"
#include "serial/zmodem_subpacket.h"

namespace tarnell {

using zm::Header;

namespace {

constexpr int64_t kCheckMs = 100;       // abort hook and carrier while output waits
constexpr int64_t kStallMs = 60000;     // output that has not moved for this long
constexpr int64_t kSliceMs = 200;       // longest single wait for a reply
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

Task<ZmodemLink::Reply::Kind> ZmodemLink::Flush(size_t keep) {
  const int64_t started = core_.Now();
  int64_t nextCheck = started;
  // The line gets its turn with every batch, whatever is kept ready: what
  // it takes at once leaves now, not when the next batch is made.
  if (!out_.empty()) co_await core_.Yield();
  while (out_.size() > keep) {
    const int64_t now = core_.Now();
    if (now >= nextCheck || core_.AbortRequested() || !core_.Carrier()) {
      // On a fast line this turns over every few kilobytes: look at the
      // cancel, the carrier and the back channel a few times a second.
      nextCheck = now + kCheckMs;
      Reply::Kind trouble;
      if (!Poll(trouble)) {
        DropUnsent();
        co_return trouble;
      }
      // A receiver that gave up may stop reading: see its cancel.
      PollBackChannel();
      if (!inbox_.empty() && inbox_.back().kind == Reply::kCancelled) {
        DropUnsent();
        co_return Reply::kCancelled;
      }
    }
    const int64_t lastMove = std::max(started, core_.LastSentMs());
    if (now - lastMove >= kStallMs) {
      DropUnsent();
      co_return Reply::kStalled;
    }
    co_await core_.Until(std::min(nextCheck, lastMove + kStallMs));
  }
  if (marks_.size() > kMaxMarks) Delivered();  // keep the marks few
  co_return Reply::kNone;
}

void ZmodemLink::Mark(uint32_t filePosition) {
  marks_.push_back({core_.Handed() + static_cast<int64_t>(out_.size()), filePosition});
}

void ZmodemLink::DropUnsent() {
  out_.Clear();
  while (!marks_.empty() && marks_.back().wireEnd > core_.Handed()) marks_.pop_back();
}

void ZmodemLink::Rewound(uint32_t filePosition) {
  marks_.clear();
  delivered_ = filePosition;
}

uint32_t ZmodemLink::Delivered() {
  if (!marks_.empty()) {
    int64_t gone = core_.Handed() - static_cast<int64_t>(core_.Waiting() - out_.size());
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
  // hold the sender here; what has not arrived yet is asked for.
  core_.LookForInput();
  for (int i = 0; i < 4096 && inbox_.size() < kMaxReplies && core_.CharReady(); ++i) {
    int c = core_.GetChar();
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

Task<ZmodemLink::Reply> ZmodemLink::WaitReply(int64_t& deadlineMs) {
  int64_t last = core_.Now();
  int64_t lastDrain = last;
  size_t lastWaiting = SIZE_MAX;
  for (;;) {
    if (Reply r; TakeReply(r)) co_return r;
    if (onWait) onWait();
    Reply::Kind trouble;
    if (!Poll(trouble)) co_return Reply{trouble, {}};
    size_t waiting = core_.Waiting();
    int64_t now = core_.Now();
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
    if (left <= 0) co_return Reply{Reply::kTimeout, {}};
    int64_t slice = waiting > 0 ? kOutputSliceMs : kSliceMs;
    int c = co_await core_.ReadByte(std::min(left, slice));
    if (c == kReadLineGone) co_return Reply{Reply::kLineGone, {}};
    if (c == kReadTimeout) continue;
    if (Reply r = FromReader(reader_.Feed(static_cast<uint8_t>(c))); r.kind != Reply::kNone)
      co_return r;
    PollBackChannel();  // the rest of what has arrived
  }
}

bool ZmodemLink::Poll(Reply::Kind& trouble) {
  if (core_.AbortRequested()) {
    trouble = Reply::kAbort;
    return false;
  }
  if (!core_.Carrier()) {
    trouble = Reply::kLineGone;
    return false;
  }
  return true;
}

Task<void> ZmodemLink::SendCancel() {
  // Eight CAN stop any ZMODEM receiver (five are enough); the backspaces
  // wipe them from a screen that shows them.
  DropUnsent();
  out_.Append(kCancelSequence);
  const int64_t deadline = core_.Now() + 2000;
  while (!out_.empty() && core_.Carrier() && core_.Now() < deadline) co_await core_.Until(deadline);
  DropUnsent();
  co_await core_.WaitOutput(0, 1000);
  core_.PurgeInput();
  inbox_.clear();
  reader_.Reset();
}

}  // namespace tarnell
