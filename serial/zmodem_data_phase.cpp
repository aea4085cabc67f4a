// The data phase of one ZMODEM file (see zmodem.h): the frames, the
// receiver's answers while they stream, the rewinds and the ZEOF.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "serial/kit_status.h"
#include "serial/zmodem.h"
#include "serial/zmodem_subpacket.h"

namespace tarnell {

using zm::Header;

namespace {

// Output handed to the port in one go. A pty takes about 4 KiB at a time
// whatever it is offered, and rz reads 4 KiB a read however the sender
// writes: its CPU per MiB was the same for batches of 1 to 16 KiB as for
// sz's kilobyte writes. Larger batches only save our own system calls.
constexpr size_t kBatchBytes = 16384;
constexpr int kPollBatches = 4;        // batches between looks at abort and carrier
constexpr size_t kAheadBytes = 65536;  // output kept ready while the port is full
// A receiver repeats its ZRPOS after about this much garbage at the least
// (a kilobyte subpacket's worth); repeats beyond what the stale output
// explains, or beyond the cap, are answered with a new rewind.
constexpr int64_t kRepeatBytes = 1024;
constexpr int64_t kMaxRepeats = 256;

}  // namespace

// The data phase of one file: ZDATA frames from the asked position on, the
// receiver's replies taken between subpackets, a rewind for each ZRPOS, and
// ZEOF once all data is out. Its members are the state the events share.
class ZmodemSender::DataPhase {
 public:
  DataPhase(ZmodemSender& sender, uint32_t position)
      : s_(sender),
        link_(sender.link_),
        file_(*sender.file_),
        packet_(sender.rxBufferSize_ ? std::min(sender.rxBufferSize_, zm::kMaxSubpacket)
                                     : zm::kMaxSubpacket),
        pos_(position),
        acked_(position),
        best_(position) {}

  Task<Outcome> Run();

 private:
  enum class Next { kGoOn, kRewind, kSkip, kDone, kFail };

  Task<Next> StreamFrame();
  Task<Next> SendSubpacket(uint8_t& end, bool& handed);
  uint8_t EndFor(size_t n);
  Task<Next> TakeReplies();
  Task<Next> OnReply(const Reply& r);
  Task<Next> WaitAck(uint32_t until);
  Task<Next> WaitForWindow(uint8_t end);
  Task<Next> SendEof();
  Task<Next> Rewind();
  Task<void> CloseFrame();
  Task<Next> FailOn(Reply::Kind kind);
  Task<Next> FailRead();

  ZmodemSender& s_;
  ZmodemLink& link_;
  ReadAhead file_;
  const size_t packet_;
  uint32_t pos_;            // the end of what has been queued
  uint32_t acked_;          // the receiver's last ZACK
  uint32_t best_;           // the furthest it has confirmed: progress resets the error count
  uint32_t rewindTo_ = 0;   // where the last ZRPOS (or a lost ZACK) sends us
  bool sync_ = false;       // the next subpacket asks for a ZACK (after a rewind)
  bool eofSent_ = false;    // a ZEOF for the whole file has gone out
  bool endOfData_ = false;  // the frame ended with the file's last subpacket
  uint32_t resyncAt_ = UINT32_MAX;  // the position of the last rewind
  int repeatsLeft_ = 0;             // repeated ZRPOS for it that are not answered
  int64_t answerBy_ = 0;            // after an unanswered repeat: the ZACK is due by then
  int64_t roundTripMs_ = -1;        // from a ZCRCW to its ZACK, the last one seen
  // How long after a repeated ZRPOS the answer to our rewind is due: the
  // receiver reads stale output in a burst and repeats its ZRPOS every few
  // kilobytes of it, so the ZACK follows within a few round trips when our
  // rewind reached it. A receiver that discarded its input meanwhile has
  // not seen the rewind and is waiting for it.
  int64_t RepeatQuietMs() const {
    int64_t ms = roundTripMs_ >= 0 ? std::clamp<int64_t>(4 * roundTripMs_ + 20, 20, 2000) : 250;
    if (s_.setup_.lineRate > 0) ms = std::max<int64_t>(ms, 40960000 / s_.setup_.lineRate);
    return ms;
  }
  int64_t segmentLeft_ = 0;  // of the receiver's buffer, when it named one
  int64_t sinceAck_ = 0;     // data since the last ZCRCQ
  int batchesToPoll_ = 0;    // batches handed before the next Poll()
  uint8_t chunk_[zm::kMaxSubpacket];
};

Task<ZmodemSender::Outcome> ZmodemSender::SendData(uint32_t position) {
  DataPhase phase(*this, position);
  co_return co_await phase.Run();
}

Task<ZmodemSender::Outcome> ZmodemSender::DataPhase::Run() {
  s_.figures_.blockSize = static_cast<int>(packet_);
  s_.status_ = KitCode::kSending;
  file_.Seek(pos_);
  link_.Rewound(pos_);
  for (;;) {
    Next next = co_await StreamFrame();
    if (next == Next::kSkip || next == Next::kDone) {
      co_await CloseFrame();
    } else if (next == Next::kGoOn && endOfData_) {
      next = co_await SendEof();
    }
    switch (next) {
      case Next::kGoOn:
        break;  // a ZCRCW ended the frame: the next one starts
      case Next::kRewind:
        if (co_await Rewind() == Next::kFail) co_return Outcome::kFailed;
        break;
      case Next::kDone:
        co_return s_.FileSent();
      case Next::kSkip:
        co_return s_.FileSkipped();
      case Next::kFail:
        co_return Outcome::kFailed;
    }
  }
}

// One ZDATA frame, until it ends (ZCRCW, ZCRCE) or a reply turns it round.
Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::StreamFrame() {
  link_.QueueBinary(Header::At(zm::kZdata, pos_));
  segmentLeft_ = s_.segment_;
  sinceAck_ = 0;
  endOfData_ = false;
  for (;;) {
    uint8_t end = zm::kZcrcg;
    bool handed = false;
    if (Next n = co_await SendSubpacket(end, handed); n != Next::kGoOn) co_return n;
    // The back channel is looked at with each batch handed to the port:
    // often enough to turn round within a batch, and no read per subpacket.
    if (handed) {
      if (Next n = co_await TakeReplies(); n != Next::kGoOn) co_return n;
    }
    if (end == zm::kZcrcw) co_return co_await WaitAck(pos_);
    if (end == zm::kZcrce) {
      endOfData_ = true;
      co_return Next::kGoOn;
    }
    if (s_.window_ && pos_ - acked_ >= s_.window_) {
      if (Next n = co_await WaitForWindow(end); n != Next::kGoOn) co_return n;
    }
  }
}

// Queues the next subpacket of the file and hands output to the port once a
// batch is ready or the frame asks for an answer.
Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::SendSubpacket(uint8_t& end,
                                                                           bool& handed) {
  size_t n = 0;
  if (!file_.Read(chunk_, packet_, n)) co_return co_await FailRead();
  end = EndFor(n);
  sync_ = false;
  link_.QueueSubpacket(chunk_, n, end);
  pos_ += static_cast<uint32_t>(n);
  link_.Mark(pos_);
  bool streaming = end == zm::kZcrcg || end == zm::kZcrcq;
  if (link_.Queued() < kBatchBytes && streaming) co_return Next::kGoOn;
  handed = true;
  // Streaming, keep some output ready ahead of the port, so that the moment
  // the line takes more there is a large piece to give it.
  Reply::Kind k = co_await link_.Flush(streaming ? kAheadBytes : 0);
  if (k != Reply::kNone) co_return co_await FailOn(k);
  // Flush() looks whenever it has to wait for the line, so this matters
  // only where the port takes each batch at once: a fast line, where every
  // few batches is often enough (64 KiB, under a millisecond on a pty), and the
  // carrier check's system call is not made for every 16 KiB.
  if (--batchesToPoll_ > 0 && streaming) co_return Next::kGoOn;
  batchesToPoll_ = kPollBatches;
  Reply::Kind trouble;
  if (!link_.Poll(trouble)) co_return co_await FailOn(trouble);
  co_return Next::kGoOn;
}

// How a subpacket of n bytes ends: ZCRCE at the end of the file, ZCRCW to
// get in step after a rewind or at a segment's end, ZCRCQ every quarter
// window, ZCRCG otherwise.
uint8_t ZmodemSender::DataPhase::EndFor(size_t n) {
  if (file_.AtEnd()) return zm::kZcrce;
  if (sync_) return zm::kZcrcw;
  if (s_.segment_) {
    segmentLeft_ -= static_cast<int64_t>(n);
    if (segmentLeft_ <= 0) return zm::kZcrcw;
  }
  if (s_.window_) {
    sinceAck_ += static_cast<int64_t>(n);
    if (sinceAck_ >= s_.ackSpacing_) {
      sinceAck_ = 0;
      return zm::kZcrcq;
    }
  }
  return zm::kZcrcg;
}

// What the receiver has said meanwhile, without waiting.
Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::TakeReplies() {
  s_.Tick();
  link_.PollBackChannel();
  for (Reply r; link_.TakeReply(r);) {
    if (Next n = co_await OnReply(r); n != Next::kGoOn) co_return n;
  }
  co_return Next::kGoOn;
}

// What a reply from the receiver means while data flows.
Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::OnReply(const Reply& r) {
  if (r.kind == Reply::kBadHeader) {
    ++s_.figures_.totalErrors;
    co_return Next::kGoOn;
  }
  if (r.kind != Reply::kHeader) co_return co_await FailOn(r.kind);
  const Header& h = r.header;
  switch (h.type) {
    case zm::kZrpos: {
      uint32_t to = static_cast<uint32_t>(std::min<int64_t>(h.Position(), s_.figures_.fileSize));
      if (to == resyncAt_ && acked_ == resyncAt_ && repeatsLeft_ > 0) {
        // The receiver is still reading what we sent before the rewind and
        // asks again each time it has seen too much of it: answering would
        // put yet another stale frame on the wire.
        --repeatsLeft_;
        ++s_.figures_.totalErrors;
        answerBy_ = s_.Now() + RepeatQuietMs();
        co_return Next::kGoOn;
      }
      rewindTo_ = to;
      co_return Next::kRewind;
    }
    case zm::kZack:
      if (h.Position() <= pos_ && h.Position() > acked_) {
        acked_ = h.Position();
        answerBy_ = 0;
      }
      if (acked_ > best_) {
        best_ = acked_;
        s_.errorsHere_ = 0;
      }
      co_return Next::kGoOn;
    case zm::kZskip:
      co_return Next::kSkip;
    case zm::kZrinit:
      // The receiver is done with this file. After our ZEOF that means it
      // has all of it (a late ZRPOS may have sent us back meanwhile);
      // before, it gave the file up.
      co_return eofSent_ ? Next::kDone : Next::kSkip;
    case zm::kZabort:
    case zm::kZfin:
    case zm::kZferr:
      link_.DropUnsent();
      link_.QueueSubpacket(nullptr, 0, zm::kZcrce);
      s_.Fail(h.type == zm::kZferr ? KitCode::kReceiverFileError : KitCode::kCancelledByReceiver);
      co_await s_.EndSession();
      co_return Next::kFail;
    default:
      co_return Next::kGoOn;
  }
}

// Waits for the receiver to confirm up to `until` (a ZCRCW's ZACK, or room
// in the window).
Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::WaitAck(uint32_t until) {
  const int64_t started = s_.Now();
  int64_t deadline = started + kReplyMs;
  while (acked_ < until) {
    // After an unanswered repeat the answer to our rewind is due soon; if
    // it does not come, the repeat was meant and is answered after all.
    int64_t wait = answerBy_ > 0 ? std::min(deadline, answerBy_) : deadline;
    const int64_t asked = wait;
    Reply r = co_await link_.WaitReply(wait);
    deadline += wait - asked;  // moved on while our output was still leaving
    if (answerBy_ > 0) answerBy_ += wait - asked;
    if (r.kind == Reply::kTimeout) {
      // Nothing heard: resend from the last position it confirmed.
      rewindTo_ = acked_;
      co_return Next::kRewind;
    }
    if (Next n = co_await OnReply(r); n != Next::kGoOn) co_return n;
  }
  if (until == pos_) roundTripMs_ = s_.Now() - started;
  co_return Next::kGoOn;
}

// A whole window is out unconfirmed: ask for the ZACK that lets us on,
// unless the last subpacket asked for one already, and wait for it.
Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::WaitForWindow(uint8_t end) {
  if (end != zm::kZcrcq) link_.QueueSubpacket(nullptr, 0, zm::kZcrcq);
  // Nothing stays ready here: the receiver must see all of it to answer.
  if (Reply::Kind k = co_await link_.Flush(); k != Reply::kNone) co_return co_await FailOn(k);
  co_return co_await WaitAck(static_cast<uint32_t>(pos_ - s_.window_ + s_.ackSpacing_));
}

// All data is out: ZEOF until the receiver answers; its ZRINIT says the file
// is complete.
Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::SendEof() {
  s_.status_ = KitCode::kEndOfFile;
  int errors = 0;
  for (;;) {
    link_.QueueBinary(Header::At(zm::kZeof, pos_));
    eofSent_ = true;
    if (Reply::Kind k = co_await link_.Flush(); k != Reply::kNone) co_return co_await FailOn(k);
    int64_t deadline = s_.Now() + kReplyMs;
    Reply r = co_await link_.WaitReply(deadline);
    while (r.kind == Reply::kHeader && r.header.type == zm::kZack)
      r = co_await link_.WaitReply(deadline);
    bool again = r.kind == Reply::kTimeout || r.kind == Reply::kBadHeader ||
                 (r.kind == Reply::kHeader && r.header.type == zm::kZnak);
    if (again) {
      ++s_.figures_.totalErrors;
      if (++errors > kRetries) co_return co_await FailOn(r.kind);
      continue;
    }
    if (Next n = co_await OnReply(r); n != Next::kGoOn) co_return n;
  }
}

// Ends the frame, goes back to where the receiver asked, and has the first
// subpacket there answered.
Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::Rewind() {
  // What is on its way beyond the position is garbage to the receiver now.
  // Whatever has not left this end is dropped; what has left will make the
  // receiver repeat its ZRPOS about once a kilobyte at most, and those
  // repeats are not answered (see OnReply()).
  int64_t gone = static_cast<int64_t>(pos_) - rewindTo_ - static_cast<int64_t>(link_.Queued());
  repeatsLeft_ = static_cast<int>(std::clamp<int64_t>(gone / kRepeatBytes, 0, kMaxRepeats));
  resyncAt_ = rewindTo_;
  answerBy_ = 0;
  link_.DropUnsent();
  link_.PurgeOutput();
  link_.ClearInbox();
  link_.QueueSubpacket(nullptr, 0, zm::kZcrce);
  if (Reply::Kind k = co_await link_.Flush(); k != Reply::kNone) co_return co_await FailOn(k);
  ++s_.figures_.totalErrors;
  ++s_.figures_.blockErrors;
  if (rewindTo_ > best_) {
    best_ = rewindTo_;
    s_.errorsHere_ = 0;
  }
  if (++s_.errorsHere_ > kRetries) co_return co_await FailOn(Reply::kBadHeader);
  pos_ = rewindTo_;
  acked_ = rewindTo_;
  file_.Seek(pos_);
  link_.Rewound(pos_);
  sync_ = true;
  s_.status_ = KitCode::kBlockRetry;
  s_.LineLosesData();
  co_return Next::kGoOn;
}

// The receiver stopped the file mid-frame: what is still queued goes, and an
// empty ZCRCE ends the frame.
Task<void> ZmodemSender::DataPhase::CloseFrame() {
  link_.DropUnsent();
  link_.QueueSubpacket(nullptr, 0, zm::kZcrce);
  co_await link_.Flush();
}

Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::FailOn(Reply::Kind kind) {
  co_await s_.FailOn(kind);
  co_return Next::kFail;
}

Task<ZmodemSender::DataPhase::Next> ZmodemSender::DataPhase::FailRead() {
  co_await s_.SendCancel();
  s_.Fail(KitCode::kFileReadError);
  co_return Next::kFail;
}

}  // namespace tarnell
