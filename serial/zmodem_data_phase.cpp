// The data phase of one ZMODEM file (see zmodem.h): the frames, the
// receiver's answers while they stream, the rewinds and the ZEOF.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "serial/kit_status.h"
#include "serial/zmodem.h"
#include "serial/zmodem_subpacket.h"

namespace tarnell {

using zm::Header;

namespace {

constexpr size_t kBatchBytes = 16384;  // output handed to the port in one go
constexpr int kPollBatches = 4;        // batches between looks at abort and carrier
constexpr size_t kAheadBytes = 65536;  // output kept ready while the port is full
// A receiver repeats its ZRPOS after about this much garbage at the least
// (a kilobyte subpacket's worth); repeats beyond what the stale output
// explains, or beyond the cap, are answered with a new rewind.
constexpr int64_t kRepeatBytes = 1024;
constexpr int64_t kMaxRepeats = 256;

// Reads the file in large blocks and hands it out a subpacket at a time;
// AtEnd() looks ahead so that the last subpacket can carry ZCRCE.
class ReadAhead {
 public:
  explicit ReadAhead(FileSource& file) : file_(file), buf_(std::make_unique<uint8_t[]>(kSize)) {}

  // The next Read() starts at `position`.
  void Seek(uint32_t position) {
    next_ = position;
    pos_ = len_ = 0;
  }
  // Copies up to `max` bytes; n is 0 at the end of the file. False on error.
  bool Read(uint8_t* dst, size_t max, size_t& n) {
    if (pos_ == len_ && !Fill()) return false;
    n = std::min(max, len_ - pos_);
    std::memcpy(dst, buf_.get() + pos_, n);
    pos_ += n;
    return true;
  }
  // Nothing follows what has been read. A read error answers false here and
  // is reported by the next Read().
  bool AtEnd() { return pos_ == len_ && Fill() && len_ == 0; }

 private:
  bool Fill() {
    pos_ = len_ = 0;
    ptrdiff_t r = file_.ReadAt(next_, buf_.get(), kSize);
    if (r < 0) return false;
    len_ = static_cast<size_t>(r);
    next_ += r;
    return true;
  }
  static constexpr size_t kSize = 65536;
  FileSource& file_;
  std::unique_ptr<uint8_t[]> buf_;
  int64_t next_ = 0;  // the file offset after what the buffer holds
  size_t pos_ = 0, len_ = 0;
};

}  // namespace

// The data phase of one file: ZDATA frames from the asked position on, the
// receiver's replies taken between subpackets, a rewind for each ZRPOS, and
// ZEOF once all data is out. Its members are the state the events share.
class ZmodemSender::DataPhase {
 public:
  DataPhase(ZmodemSender& sender, uint32_t position)
      : s_(sender),
        link_(sender.link_),
        clock_(sender.link_.clock()),
        file_(*sender.file_),
        packet_(sender.rxBufferSize_ ? std::min(sender.rxBufferSize_, zm::kMaxSubpacket)
                                     : zm::kMaxSubpacket),
        pos_(position),
        acked_(position),
        best_(position) {}

  Outcome Run();

 private:
  enum class Next { kGoOn, kRewind, kSkip, kDone, kFail };

  Next StreamFrame();
  Next SendSubpacket(uint8_t& end, bool& handed);
  uint8_t EndFor(size_t n);
  Next TakeReplies();
  Next OnReply(const Reply& r);
  Next WaitAck(uint32_t until);
  Next WaitForWindow(uint8_t end);
  Next SendEof();
  Next Rewind();
  void CloseFrame();
  Next FailOn(Reply::Kind kind);
  Next FailRead();

  ZmodemSender& s_;
  ZmodemLink& link_;
  Clock& clock_;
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
    if (s_.lineRate > 0) ms = std::max<int64_t>(ms, 40960000 / s_.lineRate);
    return ms;
  }
  int64_t segmentLeft_ = 0;  // of the receiver's buffer, when it named one
  int64_t sinceAck_ = 0;     // data since the last ZCRCQ
  int batchesToPoll_ = 0;    // batches handed before the next Poll()
  uint8_t chunk_[zm::kMaxSubpacket];
};

ZmodemSender::Outcome ZmodemSender::SendData(uint32_t position) {
  DataPhase phase(*this, position);
  return phase.Run();
}

ZmodemSender::Outcome ZmodemSender::DataPhase::Run() {
  s_.blockSize = static_cast<int>(packet_);
  s_.status = KitCode::kSending;
  file_.Seek(pos_);
  link_.Rewound(pos_);
  for (;;) {
    Next next = StreamFrame();
    if (next == Next::kSkip || next == Next::kDone) {
      CloseFrame();
    } else if (next == Next::kGoOn && endOfData_) {
      next = SendEof();
    }
    switch (next) {
      case Next::kGoOn:
        break;  // a ZCRCW ended the frame: the next one starts
      case Next::kRewind:
        if (Rewind() == Next::kFail) return Outcome::kFailed;
        break;
      case Next::kDone:
        return s_.FileSent();
      case Next::kSkip:
        return s_.FileSkipped();
      case Next::kFail:
        return Outcome::kFailed;
    }
  }
}

// One ZDATA frame, until it ends (ZCRCW, ZCRCE) or a reply turns it round.
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::StreamFrame() {
  link_.QueueBinary(Header::At(zm::kZdata, pos_));
  segmentLeft_ = s_.segment_;
  sinceAck_ = 0;
  endOfData_ = false;
  for (;;) {
    uint8_t end = zm::kZcrcg;
    bool handed = false;
    if (Next n = SendSubpacket(end, handed); n != Next::kGoOn) return n;
    // The back channel is looked at with each batch handed to the port:
    // often enough to turn round within a batch, and no read per subpacket.
    if (handed) {
      if (Next n = TakeReplies(); n != Next::kGoOn) return n;
    }
    if (end == zm::kZcrcw) return WaitAck(pos_);
    if (end == zm::kZcrce) {
      endOfData_ = true;
      return Next::kGoOn;
    }
    if (s_.window_ && pos_ - acked_ >= s_.window_) {
      if (Next n = WaitForWindow(end); n != Next::kGoOn) return n;
    }
  }
}

// Queues the next subpacket of the file and hands output to the port once a
// batch is ready or the frame asks for an answer.
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::SendSubpacket(uint8_t& end, bool& handed) {
  size_t n = 0;
  if (!file_.Read(chunk_, packet_, n)) return FailRead();
  end = EndFor(n);
  sync_ = false;
  link_.QueueSubpacket(chunk_, n, end);
  pos_ += static_cast<uint32_t>(n);
  link_.Mark(pos_);
  bool streaming = end == zm::kZcrcg || end == zm::kZcrcq;
  if (link_.Queued() < kBatchBytes && streaming) return Next::kGoOn;
  handed = true;
  // Streaming, keep some output ready ahead of the port, so that the moment
  // the line takes more there is a large piece to give it.
  Reply::Kind k = link_.Flush(streaming ? kAheadBytes : 0);
  if (k != Reply::kNone) return FailOn(k);
  // Flush() looks whenever it has to wait for the line, so this matters
  // only where the port takes each batch at once: a fast line, where every
  // few batches is often enough (64 KiB, under a millisecond on a pty), and the
  // carrier check's system call is not made for every 16 KiB.
  if (--batchesToPoll_ > 0 && streaming) return Next::kGoOn;
  batchesToPoll_ = kPollBatches;
  Reply::Kind trouble;
  if (!link_.Poll(trouble)) return FailOn(trouble);
  return Next::kGoOn;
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
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::TakeReplies() {
  s_.Tick();
  link_.PollBackChannel();
  for (Reply r; link_.TakeReply(r);) {
    if (Next n = OnReply(r); n != Next::kGoOn) return n;
  }
  return Next::kGoOn;
}

// What a reply from the receiver means while data flows.
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::OnReply(const Reply& r) {
  if (r.kind == Reply::kBadHeader) {
    ++s_.totalErrors;
    return Next::kGoOn;
  }
  if (r.kind != Reply::kHeader) return FailOn(r.kind);
  const Header& h = r.header;
  switch (h.type) {
    case zm::kZrpos: {
      uint32_t to = static_cast<uint32_t>(std::min<int64_t>(h.Position(), s_.fileSize));
      if (to == resyncAt_ && acked_ == resyncAt_ && repeatsLeft_ > 0) {
        // The receiver is still reading what we sent before the rewind and
        // asks again each time it has seen too much of it: answering would
        // put yet another stale frame on the wire.
        --repeatsLeft_;
        ++s_.totalErrors;
        answerBy_ = clock_.MonotonicMs() + RepeatQuietMs();
        return Next::kGoOn;
      }
      rewindTo_ = to;
      return Next::kRewind;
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
      return Next::kGoOn;
    case zm::kZskip:
      return Next::kSkip;
    case zm::kZrinit:
      // The receiver is done with this file. After our ZEOF that means it
      // has all of it (a late ZRPOS may have sent us back meanwhile);
      // before, it gave the file up.
      return eofSent_ ? Next::kDone : Next::kSkip;
    case zm::kZabort:
    case zm::kZfin:
    case zm::kZferr:
      link_.DropUnsent();
      link_.QueueSubpacket(nullptr, 0, zm::kZcrce);
      s_.Fail(h.type == zm::kZferr ? KitCode::kReceiverFileError : KitCode::kCancelledByReceiver);
      s_.EndSession();
      return Next::kFail;
    default:
      return Next::kGoOn;
  }
}

// Waits for the receiver to confirm up to `until` (a ZCRCW's ZACK, or room
// in the window).
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::WaitAck(uint32_t until) {
  const int64_t started = clock_.MonotonicMs();
  int64_t deadline = started + kReplyMs;
  while (acked_ < until) {
    // After an unanswered repeat the answer to our rewind is due soon; if
    // it does not come, the repeat was meant and is answered after all.
    int64_t wait = answerBy_ > 0 ? std::min(deadline, answerBy_) : deadline;
    const int64_t asked = wait;
    Reply r = link_.WaitReply(wait);
    deadline += wait - asked;  // moved on while our output was still leaving
    if (answerBy_ > 0) answerBy_ += wait - asked;
    if (r.kind == Reply::kTimeout) {
      // Nothing heard: resend from the last position it confirmed.
      rewindTo_ = acked_;
      return Next::kRewind;
    }
    if (Next n = OnReply(r); n != Next::kGoOn) return n;
  }
  if (until == pos_) roundTripMs_ = clock_.MonotonicMs() - started;
  return Next::kGoOn;
}

// A whole window is out unconfirmed: ask for the ZACK that lets us on,
// unless the last subpacket asked for one already, and wait for it.
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::WaitForWindow(uint8_t end) {
  if (end != zm::kZcrcq) link_.QueueSubpacket(nullptr, 0, zm::kZcrcq);
  // Nothing stays ready here: the receiver must see all of it to answer.
  if (Reply::Kind k = link_.Flush(); k != Reply::kNone) return FailOn(k);
  return WaitAck(static_cast<uint32_t>(pos_ - s_.window_ + s_.ackSpacing_));
}

// All data is out: ZEOF until the receiver answers; its ZRINIT says the file
// is complete.
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::SendEof() {
  s_.status = KitCode::kEndOfFile;
  int errors = 0;
  for (;;) {
    link_.QueueBinary(Header::At(zm::kZeof, pos_));
    eofSent_ = true;
    if (Reply::Kind k = link_.Flush(); k != Reply::kNone) return FailOn(k);
    int64_t deadline = clock_.MonotonicMs() + kReplyMs;
    Reply r = link_.WaitReply(deadline);
    while (r.kind == Reply::kHeader && r.header.type == zm::kZack) r = link_.WaitReply(deadline);
    bool again = r.kind == Reply::kTimeout || r.kind == Reply::kBadHeader ||
                 (r.kind == Reply::kHeader && r.header.type == zm::kZnak);
    if (again) {
      ++s_.totalErrors;
      if (++errors > kRetries) return FailOn(r.kind);
      continue;
    }
    if (Next n = OnReply(r); n != Next::kGoOn) return n;
  }
}

// Ends the frame, goes back to where the receiver asked, and has the first
// subpacket there answered.
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::Rewind() {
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
  if (Reply::Kind k = link_.Flush(); k != Reply::kNone) return FailOn(k);
  ++s_.totalErrors;
  ++s_.blockErrors;
  if (rewindTo_ > best_) {
    best_ = rewindTo_;
    s_.errorsHere_ = 0;
  }
  if (++s_.errorsHere_ > kRetries) return FailOn(Reply::kBadHeader);
  pos_ = rewindTo_;
  acked_ = rewindTo_;
  file_.Seek(pos_);
  link_.Rewound(pos_);
  sync_ = true;
  s_.status = KitCode::kBlockRetry;
  s_.LineLosesData();
  return Next::kGoOn;
}

// The receiver stopped the file mid-frame: what is still queued goes, and an
// empty ZCRCE ends the frame.
void ZmodemSender::DataPhase::CloseFrame() {
  link_.DropUnsent();
  link_.QueueSubpacket(nullptr, 0, zm::kZcrce);
  link_.Flush();
}

ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::FailOn(Reply::Kind kind) {
  s_.FailOn(kind);
  return Next::kFail;
}

ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::FailRead() {
  s_.SendCancel();
  s_.Fail(KitCode::kFileReadError);
  return Next::kFail;
}

}  // namespace tarnell
