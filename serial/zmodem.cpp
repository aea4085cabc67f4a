#include "serial/zmodem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "serial/crc32.h"
#include "serial/kit_status.h"
#include "serial/timers.h"
#include "serial/zmodem_subpacket.h"
#include "support/files.h"

namespace tarnell {

using zm::Header;

namespace {

constexpr size_t kBatchBytes = 16384;   // output handed to the port in one go
constexpr int kPollBatches = 4;         // batches between looks at abort and carrier
constexpr size_t kAheadBytes = 65536;   // output kept ready while the port is full
constexpr int64_t kCheckMs = 100;       // abort hook and carrier while output waits
constexpr int64_t kStatusMs = 250;      // status hook updates
constexpr int64_t kStallMs = 60000;     // output that has not moved for this long
constexpr int64_t kSliceMs = 200;       // longest single wait
constexpr int64_t kOutputSliceMs = 10;  // wait for input while output waits
constexpr int64_t kFinReplyMs = 5000;   // the receiver's ZFIN; we do not insist
constexpr int kFinTries = 2;
constexpr int64_t kWindowUnknownRate = 65536;
// A receiver repeats its ZRPOS after about this much garbage at the least
// (a kilobyte subpacket's worth); repeats beyond what the stale output
// explains, or beyond the cap, are answered with a new rewind.
constexpr int64_t kRepeatBytes = 1024;
constexpr int64_t kMaxRepeats = 256;
constexpr int64_t kLostFileMs = 5000;  // after a ZRINIT instead of an answer to ZFILE
// Sent as the file's mode: a plain readable file. The regular-file bits
// tell the receiver the name comes from a system that keeps its case.
constexpr unsigned kFileMode = 0100644;

}  // namespace

// Reads the file in large blocks and hands it out a subpacket at a time;
// AtEnd() looks ahead so that the last subpacket can carry ZCRCE.
class ZmodemSender::FileReader {
 public:
  explicit FileReader(int fd) : fd_(fd), buf_(std::make_unique<uint8_t[]>(kSize)) {}
  ~FileReader() { close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool Seek(uint32_t position) {
    pos_ = len_ = 0;
    return lseek(fd_, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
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
    for (;;) {
      ssize_t r = read(fd_, buf_.get(), kSize);
      if (r >= 0) {
        len_ = static_cast<size_t>(r);
        return true;
      }
      if (errno != EINTR) return false;
    }
  }
  static constexpr size_t kSize = 65536;
  int fd_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0, len_ = 0;
};

ZmodemSender::ZmodemSender(Port& port, Clock& clock) : port_(port), clock_(clock) {
  protocolType = ProtocolKind::kZmodem;
  checkType = CheckKind::kCrc16;
  blockSize = static_cast<int>(zm::kMaxSubpacket);
}

ZmodemSender::~ZmodemSender() = default;

int64_t ZmodemSender::ElapsedTicks() {
  // Nothing has elapsed before the first file starts.
  return fileStartTick_ < 0 ? 0 : TicksNow(clock_) - fileStartTick_;
}

int64_t ZmodemSender::BytesTransferred() {
  if (fileActive_ && !marks_.empty()) {
    int64_t gone = handed_ - static_cast<int64_t>(port_.OutputWaiting());
    while (!marks_.empty() && marks_.front().wireEnd <= gone) {
      bytesTransferred = marks_.front().fileEnd;
      marks_.pop_front();
    }
  }
  return bytesTransferred;
}

void ZmodemSender::Transmit() {
  status = KitCode::kOk;
  totalErrors = 0;
  nextStatusMs_ = 0;
  if (statusHook) statusHook(*this, true, false);
  if (Handshake()) {
    bool skipped = false, failed = false;
    std::string name;
    while (!failed && nextFileHook && nextFileHook(*this, name)) {
      switch (SendFile(name)) {
        case Outcome::kSent:
          break;
        case Outcome::kSkipped:
          skipped = true;
          break;
        case Outcome::kFailed:
          failed = true;
          break;
      }
      name.clear();
    }
    if (!failed) {
      EndSession();
      // A skipped file is the receiver's choice, not a fault of the line,
      // but the batch did not arrive whole and the caller should know.
      status = skipped ? KitCode::kFileSkipped : KitCode::kOk;
    }
  }
  file_.reset();
  if (statusHook) statusHook(*this, false, true);
}

bool ZmodemSender::Handshake() {
  status = KitCode::kWaitingForReceiver;
  // "rz" CR starts a receiver on a shell at the other end; a terminal
  // program's ZMODEM detection looks for the ZRQINIT.
  esc_.AppendRaw(out_, "rz\r");
  QueueHex(zm::kZrqinit, 0);
  if (Reply::Kind k = Flush(); k != Reply::kNone) {
    FailOn(k);
    return false;
  }
  const int64_t deadline = clock_.MonotonicMs() + kFirstReplyMs;
  int errors = 0;
  for (;;) {
    int64_t wait = std::min(deadline, clock_.MonotonicMs() + kReplyMs);
    Reply r = WaitReply(wait);
    if (r.kind == Reply::kTimeout && clock_.MonotonicMs() >= deadline) {
      FailOn(Reply::kTimeout);
      return false;
    }
    if (r.kind == Reply::kTimeout || r.kind == Reply::kBadHeader ||
        (r.kind == Reply::kHeader && r.header.type != zm::kZrinit &&
         r.header.type != zm::kZchallenge && r.header.type != zm::kZrqinit &&
         r.header.type != zm::kZabort && r.header.type != zm::kZfin)) {
      if (r.kind != Reply::kTimeout && ++errors > kRetries) {
        FailOn(Reply::kBadHeader);
        return false;
      }
      if (r.kind != Reply::kTimeout) ++totalErrors;
      // Not heard, or not understood: ask again (ZNAK for a garbled answer).
      QueueHex(r.kind == Reply::kBadHeader ? zm::kZnak : zm::kZrqinit, 0);
      if (Reply::Kind k = Flush(); k != Reply::kNone) {
        FailOn(k);
        return false;
      }
      continue;
    }
    if (r.kind != Reply::kHeader) {
      FailOn(r.kind);
      return false;
    }
    const Header& h = r.header;
    switch (h.type) {
      case zm::kZrinit:
        TakeReceiverInit(h);
        return true;
      case zm::kZchallenge:
        QueueHex(zm::kZack, h.Position());
        if (Reply::Kind k = Flush(); k != Reply::kNone) {
          FailOn(k);
          return false;
        }
        break;
      case zm::kZrqinit:
        break;  // our own, echoed back by the line
      default:  // ZABORT, ZFIN: the receiver does not want to start
        Fail(KitCode::kCancelledByReceiver);
        return false;
    }
  }
}

// What the receiver's ZRINIT allows.
void ZmodemSender::TakeReceiverInit(const Header& h) {
  uint8_t flags = h.Zf0();
  crc32_ = flags & zm::kCanFc32;
  fullDuplex_ = flags & zm::kCanFdx;
  esc_.SetEscapeControls(flags & zm::kEscCtl);
  rxBufferSize_ = size_t{h.b[0]} | size_t{h.b[1]} << 8;
  checkType = crc32_ ? CheckKind::kCrc32 : CheckKind::kCrc16;
  window_ = 0;
  if (fullDuplex_ && rxBufferSize_ == 0) {
    // About ten seconds of the line when we know its rate; on a line of
    // unknown speed a window that never holds a fast link back.
    window_ = lineRate > 0 ? std::max<int64_t>(32768, lineRate / 10 * 10) : kWindowUnknownRate;
    ackSpacing_ = std::min<int64_t>(window_ / 4, 65536);
  }
  status = KitCode::kSending;
}

// Opens the file and starts its bookkeeping; on failure the session ends
// with the status set.
bool ZmodemSender::OpenFile(const std::string& path, struct stat& st) {
  fileName = path;
  fileSize = 0;
  bytesTransferred = 0;
  blockErrors = 0;
  errorsHere_ = 0;
  marks_.clear();
  int fd = OpenFileToSend(path);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFFll) {
    KitCode code = fd < 0 && errno == ENOENT ? KitCode::kFileNotFound : KitCode::kFileReadError;
    if (fd >= 0) close(fd);
    status = code;
    if (logHook) logHook(*this, LogEvent::kFileFailed);
    EndSession();
    status = code;
    return false;
  }
  file_ = std::make_unique<FileReader>(fd);
  fileSize = st.st_size;
  fileActive_ = true;
  fileStartTick_ = TicksNow(clock_);
  status = KitCode::kSending;
  if (logHook) logHook(*this, LogEvent::kFileStarts);
  if (statusHook) statusHook(*this, false, false);
  return true;
}

// ZFILE's subpacket: name NUL length mtime mode serial NUL; the numbers
// after the length in octal.
std::string ZmodemSender::FileInfo(const std::string& path, const struct stat& st) {
  std::string info = std::filesystem::path(path).filename().string();
  info.push_back('\0');
  char numbers[80];
  std::snprintf(numbers, sizeof numbers, "%" PRId64 " %" PRIo64 " %o 0",
                static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime), kFileMode);
  info += numbers;
  info.push_back('\0');
  return info;
}

// The receiver compares our CRC-32 of the first n bytes (0: all of the
// file) with its own copy.
ZmodemSender::Reply::Kind ZmodemSender::AnswerCrc(uint32_t length) {
  uint32_t crc = kCrc32Init;
  uint32_t left = length ? length : static_cast<uint32_t>(fileSize);
  uint8_t chunk[zm::kMaxSubpacket];
  size_t n = 0;
  file_->Seek(0);
  while (left > 0 && file_->Read(chunk, std::min<size_t>(left, sizeof chunk), n) && n > 0) {
    crc = Crc32Update(crc, chunk, n);
    left -= static_cast<uint32_t>(n);
  }
  QueueBinary(Header::At(zm::kZcrc, ~crc));
  return Flush();
}

ZmodemSender::Reply::Kind ZmodemSender::OfferFile(const Header& zfile, const std::string& info) {
  QueueBinary(zfile);
  zm::AppendSubpacket(out_, reinterpret_cast<const uint8_t*>(info.data()), info.size(), zm::kZcrcw,
                      crc32_, esc_);
  return Flush();
}

ZmodemSender::Outcome ZmodemSender::SendFile(const std::string& path) {
  struct stat st {};
  if (!OpenFile(path, st)) return Outcome::kFailed;
  const std::string info = FileInfo(path, st);
  const Header zfile = Header::Flags(zm::kZfile, recovery ? zm::kZcresum : zm::kZcbin);
  int errors = 0;
  bool resend = true;
  int64_t deadline = 0;
  for (;;) {
    if (resend) {
      if (Reply::Kind k = OfferFile(zfile, info); k != Reply::kNone) {
        FailOn(k);
        return Outcome::kFailed;
      }
      deadline = clock_.MonotonicMs() + kReplyMs;
      resend = false;
    }
    Reply r = WaitReply(deadline);
    if (r.kind == Reply::kHeader && r.header.type == zm::kZrinit) {
      // Another ZRINIT may answer our ZRQINIT after the first one crossed
      // it (rz sends one for each), or mean that our ZFILE was lost.
      // Resending at once would show the receiver the file twice, so wait
      // a little for what else comes, then resend.
      deadline = std::min(deadline, clock_.MonotonicMs() + kLostFileMs);
      continue;
    }
    bool retry = r.kind == Reply::kTimeout || r.kind == Reply::kBadHeader ||
                 (r.kind == Reply::kHeader && r.header.type == zm::kZnak);
    if (retry) {
      // Nothing, or ZNAK: the ZFILE was lost or garbled.
      ++totalErrors;
      ++blockErrors;
      if (++errors > kRetries) {
        FailOn(r.kind);
        return Outcome::kFailed;
      }
      resend = true;
      continue;
    }
    if (r.kind != Reply::kHeader) {
      FailOn(r.kind);
      return Outcome::kFailed;
    }
    const Header& h = r.header;
    switch (h.type) {
      case zm::kZrpos:
        return SendData(static_cast<uint32_t>(std::min<int64_t>(h.Position(), fileSize)));
      case zm::kZskip:
        fileActive_ = false;
        status = KitCode::kFileSkipped;
        if (logHook) logHook(*this, LogEvent::kFileSkipped);
        return Outcome::kSkipped;
      case zm::kZcrc:
      case zm::kZchallenge: {
        Reply::Kind k = Reply::kNone;
        if (h.type == zm::kZcrc) {
          k = AnswerCrc(h.Position());
        } else {
          QueueHex(zm::kZack, h.Position());
          k = Flush();
        }
        if (k != Reply::kNone) {
          FailOn(k);
          return Outcome::kFailed;
        }
        deadline = clock_.MonotonicMs() + kReplyMs;
        break;
      }
      case zm::kZabort:
      case zm::kZfin:
      case zm::kZferr:
        Fail(h.type == zm::kZferr ? KitCode::kReceiverFileError : KitCode::kCancelledByReceiver);
        EndSession();
        return Outcome::kFailed;
      default:
        break;  // a late ZACK or the like: keep waiting within the same time
    }
  }
}

// The data phase of one file: ZDATA frames from the asked position on, the
// receiver's replies taken between subpackets, a rewind for each ZRPOS, and
// ZEOF once all data is out. Its members are the state the events share.
class ZmodemSender::DataPhase {
 public:
  DataPhase(ZmodemSender& sender, uint32_t position)
      : s_(sender),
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
  Outcome Sent();
  Outcome Skipped();
  Next FailOn(Reply::Kind kind);
  Next FailRead();

  ZmodemSender& s_;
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
  if (!s_.file_->Seek(pos_)) {
    FailRead();
    return Outcome::kFailed;
  }
  s_.Rewound(pos_);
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
        return Sent();
      case Next::kSkip:
        return Skipped();
      case Next::kFail:
        return Outcome::kFailed;
    }
  }
}

// One ZDATA frame, until it ends (ZCRCW, ZCRCE) or a reply turns it round.
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::StreamFrame() {
  s_.QueueBinary(Header::At(zm::kZdata, pos_));
  segmentLeft_ = static_cast<int64_t>(s_.rxBufferSize_);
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
  if (!s_.file_->Read(chunk_, packet_, n)) return FailRead();
  end = EndFor(n);
  sync_ = false;
  zm::AppendSubpacket(s_.out_, chunk_, n, end, s_.crc32_, s_.esc_);
  pos_ += static_cast<uint32_t>(n);
  s_.Mark(pos_);
  bool streaming = end == zm::kZcrcg || end == zm::kZcrcq;
  if (s_.out_.size() < kBatchBytes && streaming) return Next::kGoOn;
  handed = true;
  // Streaming, keep some output ready ahead of the port, so that the moment
  // the line takes more there is a large piece to give it.
  Reply::Kind k = s_.Flush(streaming ? kAheadBytes : 0);
  if (k != Reply::kNone) return FailOn(k);
  // Flush() looks whenever it has to wait for the line, so this matters
  // only where the port takes each batch at once: a fast line, where every
  // few batches is often enough (64 KiB, under a millisecond on a pty), and the
  // carrier check's system call is not made for every 16 KiB.
  if (--batchesToPoll_ > 0 && streaming) return Next::kGoOn;
  batchesToPoll_ = kPollBatches;
  Reply::Kind trouble;
  if (!s_.Poll(trouble)) return FailOn(trouble);
  return Next::kGoOn;
}

// How a subpacket of n bytes ends: ZCRCE at the end of the file, ZCRCW to
// get in step after a rewind or at the end of the receiver's buffer, ZCRCQ
// every quarter window, ZCRCG otherwise.
uint8_t ZmodemSender::DataPhase::EndFor(size_t n) {
  if (s_.file_->AtEnd()) return zm::kZcrce;
  if (sync_) return zm::kZcrcw;
  if (s_.rxBufferSize_) {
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
  s_.PollBackChannel();
  while (!s_.inbox_.empty()) {
    Reply r = s_.inbox_.front();
    s_.inbox_.pop_front();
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
        answerBy_ = s_.clock_.MonotonicMs() + RepeatQuietMs();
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
      s_.DropUnsent();
      zm::AppendSubpacket(s_.out_, nullptr, 0, zm::kZcrce, s_.crc32_, s_.esc_);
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
  const int64_t started = s_.clock_.MonotonicMs();
  int64_t deadline = started + kReplyMs;
  while (acked_ < until) {
    // After an unanswered repeat the answer to our rewind is due soon; if
    // it does not come, the repeat was meant and is answered after all.
    int64_t wait = answerBy_ > 0 ? std::min(deadline, answerBy_) : deadline;
    const int64_t asked = wait;
    Reply r = s_.WaitReply(wait);
    deadline += wait - asked;  // moved on while our output was still leaving
    if (answerBy_ > 0) answerBy_ += wait - asked;
    if (r.kind == Reply::kTimeout) {
      // Nothing heard: resend from the last position it confirmed.
      rewindTo_ = acked_;
      return Next::kRewind;
    }
    if (Next n = OnReply(r); n != Next::kGoOn) return n;
  }
  if (until == pos_) roundTripMs_ = s_.clock_.MonotonicMs() - started;
  return Next::kGoOn;
}

// A whole window is out unconfirmed: ask for the ZACK that lets us on,
// unless the last subpacket asked for one already, and wait for it.
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::WaitForWindow(uint8_t end) {
  if (end != zm::kZcrcq) zm::AppendSubpacket(s_.out_, nullptr, 0, zm::kZcrcq, s_.crc32_, s_.esc_);
  // Nothing stays ready here: the receiver must see all of it to answer.
  if (Reply::Kind k = s_.Flush(); k != Reply::kNone) return FailOn(k);
  return WaitAck(static_cast<uint32_t>(pos_ - s_.window_ + s_.ackSpacing_));
}

// All data is out: ZEOF until the receiver answers; its ZRINIT says the file
// is complete.
ZmodemSender::DataPhase::Next ZmodemSender::DataPhase::SendEof() {
  s_.status = KitCode::kEndOfFile;
  int errors = 0;
  for (;;) {
    s_.QueueBinary(Header::At(zm::kZeof, pos_));
    eofSent_ = true;
    if (Reply::Kind k = s_.Flush(); k != Reply::kNone) return FailOn(k);
    int64_t deadline = s_.clock_.MonotonicMs() + kReplyMs;
    Reply r = s_.WaitReply(deadline);
    while (r.kind == Reply::kHeader && r.header.type == zm::kZack) r = s_.WaitReply(deadline);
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
  int64_t gone = static_cast<int64_t>(pos_) - rewindTo_ - static_cast<int64_t>(s_.out_.size());
  repeatsLeft_ = static_cast<int>(std::clamp<int64_t>(gone / kRepeatBytes, 0, kMaxRepeats));
  resyncAt_ = rewindTo_;
  answerBy_ = 0;
  s_.DropUnsent();
  s_.port_.PurgeOutput();
  s_.inbox_.clear();
  zm::AppendSubpacket(s_.out_, nullptr, 0, zm::kZcrce, s_.crc32_, s_.esc_);
  if (Reply::Kind k = s_.Flush(); k != Reply::kNone) return FailOn(k);
  ++s_.totalErrors;
  ++s_.blockErrors;
  if (rewindTo_ > best_) {
    best_ = rewindTo_;
    s_.errorsHere_ = 0;
  }
  if (++s_.errorsHere_ > kRetries) return FailOn(Reply::kBadHeader);
  pos_ = rewindTo_;
  acked_ = rewindTo_;
  if (!s_.file_->Seek(pos_)) return FailRead();
  s_.Rewound(pos_);
  sync_ = true;
  s_.status = KitCode::kBlockRetry;
  return Next::kGoOn;
}

// The receiver stopped the file mid-frame: what is still queued goes, and an
// empty ZCRCE ends the frame.
void ZmodemSender::DataPhase::CloseFrame() {
  s_.DropUnsent();
  zm::AppendSubpacket(s_.out_, nullptr, 0, zm::kZcrce, s_.crc32_, s_.esc_);
  s_.Flush();
}

ZmodemSender::Outcome ZmodemSender::DataPhase::Sent() {
  s_.fileActive_ = false;
  s_.bytesTransferred = s_.fileSize;
  s_.marks_.clear();
  s_.status = KitCode::kSending;
  if (s_.logHook) s_.logHook(s_, LogEvent::kFileSent);
  return Outcome::kSent;
}

ZmodemSender::Outcome ZmodemSender::DataPhase::Skipped() {
  s_.fileActive_ = false;
  s_.status = KitCode::kFileSkipped;
  if (s_.logHook) s_.logHook(s_, LogEvent::kFileSkipped);
  return Outcome::kSkipped;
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

void ZmodemSender::EndSession() {
  for (int i = 0; i < kFinTries; ++i) {
    QueueHex(zm::kZfin, 0);
    if (Flush() != Reply::kNone) return;
    int64_t deadline = clock_.MonotonicMs() + kFinReplyMs;
    for (;;) {
      Reply r = WaitReply(deadline);
      if (r.kind == Reply::kHeader && r.header.type == zm::kZfin) {
        esc_.AppendRaw(out_, "OO");
        Flush();
        return;
      }
      if (r.kind == Reply::kTimeout) break;
      if (r.kind != Reply::kHeader && r.kind != Reply::kBadHeader) return;
    }
  }
  // No ZFIN back: the files are confirmed already, so that is no failure.
}

void ZmodemSender::QueueHex(uint8_t type, uint32_t value) {
  zm::AppendHexHeader(out_, Header::At(type, value), esc_);
}

void ZmodemSender::QueueBinary(const Header& h) {
  zm::AppendBinaryHeader(out_, h, crc32_, esc_);
}

ZmodemSender::Reply::Kind ZmodemSender::Flush(size_t keep) {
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
  if (marks_.size() > 512) BytesTransferred();  // keep the marks few
  return Reply::kNone;
}

size_t ZmodemSender::PutSome() {
  if (out_.empty()) return 0;
  size_t n = port_.PutString(out_.View());
  handed_ += static_cast<int64_t>(n);
  out_.Drop(n);
  return n;
}

void ZmodemSender::Mark(uint32_t filePosition) {
  marks_.push_back({handed_ + static_cast<int64_t>(out_.size()), filePosition});
}

void ZmodemSender::DropUnsent() {
  out_.Clear();
  while (!marks_.empty() && marks_.back().wireEnd > handed_) marks_.pop_back();
}

void ZmodemSender::Rewound(uint32_t position) {
  marks_.clear();
  bytesTransferred = position;
}

void ZmodemSender::PollBackChannel() {
  for (int i = 0; i < 4096 && port_.CharReady(); ++i) {
    int c = port_.GetChar();
    if (c < 0) break;
    zm::HeaderReader::Event e = reader_.Feed(static_cast<uint8_t>(c));
    if (e == zm::HeaderReader::Event::kHeader) {
      inbox_.push_back({Reply::kHeader, reader_.header()});
    } else if (e == zm::HeaderReader::Event::kBadHeader) {
      inbox_.push_back({Reply::kBadHeader, {}});
    } else if (e == zm::HeaderReader::Event::kCancelled) {
      inbox_.push_back({Reply::kCancelled, {}});
      break;
    }
  }
}

ZmodemSender::Reply ZmodemSender::WaitReply(int64_t& deadlineMs) {
  int64_t last = clock_.MonotonicMs();
  int64_t lastDrain = last;
  size_t lastWaiting = SIZE_MAX;
  for (;;) {
    if (!inbox_.empty()) {
      Reply r = inbox_.front();
      inbox_.pop_front();
      return r;
    }
    Tick();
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
    zm::HeaderReader::Event e = reader_.Feed(static_cast<uint8_t>(c));
    if (e == zm::HeaderReader::Event::kHeader) return {Reply::kHeader, reader_.header()};
    if (e == zm::HeaderReader::Event::kBadHeader) return {Reply::kBadHeader, {}};
    if (e == zm::HeaderReader::Event::kCancelled) return {Reply::kCancelled, {}};
    PollBackChannel();  // the rest of what has arrived, without waiting
  }
}

bool ZmodemSender::Poll(Reply::Kind& trouble) {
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

void ZmodemSender::Tick() {
  int64_t now = clock_.MonotonicMs();
  if (now < nextStatusMs_) return;
  nextStatusMs_ = now + kStatusMs;
  if (statusHook) statusHook(*this, false, false);
}

void ZmodemSender::Fail(KitCode code) {
  status = code;
  if (fileActive_) {
    fileActive_ = false;
    if (logHook) logHook(*this, LogEvent::kFileFailed);
  }
}

void ZmodemSender::FailOn(Reply::Kind kind) {
  switch (kind) {
    case Reply::kAbort:
      SendCancel();
      Fail(KitCode::kUserAbort);
      break;
    case Reply::kLineGone:
      Fail(KitCode::kLineGone);
      break;
    case Reply::kCancelled:
      Fail(KitCode::kCancelledByReceiver);
      break;
    case Reply::kTimeout:
    case Reply::kStalled:
      SendCancel();
      Fail(KitCode::kTimeout);
      break;
    default:
      SendCancel();
      Fail(KitCode::kTooManyErrors);
      break;
  }
}

void ZmodemSender::SendCancel() {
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

std::unique_ptr<TransferEngine> ZmodemInit(Port& port, Clock& clock, KitCode& status) {
  status = KitCode::kOk;
  return std::make_unique<ZmodemSender>(port, clock);
}

}  // namespace tarnell
