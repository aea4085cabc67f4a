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

namespace tarnell {

using zm::Header;

namespace {

constexpr size_t kBatchBytes = 16384;   // output handed to the port in one go
constexpr size_t kAheadBytes = 65536;   // output kept ready while the port is full
constexpr int64_t kCheckMs = 100;       // abort hook and carrier while output waits
constexpr int64_t kStatusMs = 250;      // status hook updates
constexpr int64_t kStallMs = 60000;     // output that has not moved for this long
constexpr int64_t kSliceMs = 200;       // longest single wait
constexpr int64_t kOutputSliceMs = 10;  // wait for input while output waits
constexpr int64_t kFinReplyMs = 5000;   // the receiver's ZFIN; we do not insist
constexpr int kFinTries = 2;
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
  protocolType = kProtoZmodem;
  checkType = kCheckCrc16;
  blockSize = static_cast<int>(zm::kMaxSubpacket);
}

ZmodemSender::~ZmodemSender() = default;

int64_t ZmodemSender::ElapsedTicks() {
  return TicksNow(clock_) - fileStartTick_;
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
  status = kKitOk;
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
      status = skipped ? kKitFileSkipped : kKitOk;
    }
  }
  file_.reset();
  if (statusHook) statusHook(*this, false, true);
}

bool ZmodemSender::Handshake() {
  status = kKitWaitingForReceiver;
  // "rz" CR starts a receiver on a shell at the other end; a terminal
  // program's ZMODEM detection looks for the ZRQINIT.
  esc_.AppendRaw(out_, "rz\r");
  QueueHex(zm::kZrqinit, 0);
  if (Reply::Kind k = Flush(); k != Reply::kNone) return FailOn(k), false;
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
      if (Reply::Kind k = Flush(); k != Reply::kNone) return FailOn(k), false;
      continue;
    }
    if (r.kind != Reply::kHeader) return FailOn(r.kind), false;
    const Header& h = r.header;
    switch (h.type) {
      case zm::kZrinit: {
        uint8_t flags = h.Zf0();
        crc32_ = flags & zm::kCanFc32;
        fullDuplex_ = flags & zm::kCanFdx;
        esc_.SetEscapeControls(flags & zm::kEscCtl);
        rxBufferSize_ = size_t{h.b[0]} | size_t{h.b[1]} << 8;
        checkType = crc32_ ? kCheckCrc32 : kCheckCrc16;
        window_ = 0;
        if (fullDuplex_ && rxBufferSize_ == 0) {
          // About ten seconds of the line when we know its rate; on a line of
          // unknown speed a window that never holds a fast link back.
          window_ = lineRate > 0 ? std::max<int64_t>(32768, lineRate / 10 * 10) : 1 << 20;
          ackSpacing_ = std::min<int64_t>(window_ / 4, 65536);
        }
        status = kKitSending;
        return true;
      }
      case zm::kZchallenge:
        QueueHex(zm::kZack, h.Position());
        if (Reply::Kind k = Flush(); k != Reply::kNone) return FailOn(k), false;
        break;
      case zm::kZrqinit:
        break;  // our own, echoed back by the line
      default:  // ZABORT, ZFIN: the receiver does not want to start
        Fail(kKitCancelledByReceiver);
        return false;
    }
  }
}

ZmodemSender::Outcome ZmodemSender::SendFile(const std::string& path) {
  fileName = path;
  fileSize = 0;
  bytesTransferred = 0;
  blockErrors = 0;
  errorsHere_ = 0;
  marks_.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0xFFFFFFFFll) {
    int code = fd < 0 && errno == ENOENT ? kKitFileNotFound : kKitFileReadError;
    if (fd >= 0) close(fd);
    status = code;
    if (logHook) logHook(*this, kLogFileFailed);
    EndSession();
    status = code;
    return Outcome::kFailed;
  }
  file_ = std::make_unique<FileReader>(fd);
  fileSize = st.st_size;
  fileActive_ = true;
  fileStartTick_ = TicksNow(clock_);
  status = kKitSending;
  if (logHook) logHook(*this, kLogFileStarts);
  if (statusHook) statusHook(*this, false, false);

  // name NUL length mtime mode serial NUL; numbers after the length in octal.
  std::string info = std::filesystem::path(path).filename().string();
  info.push_back('\0');
  char numbers[80];
  std::snprintf(numbers, sizeof numbers, "%" PRId64 " %" PRIo64 " %o 0",
                static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime), kFileMode);
  info += numbers;
  info.push_back('\0');

  const Header zfile = Header::Flags(zm::kZfile, recovery ? zm::kZcresum : zm::kZcbin);
  int errors = 0;
  bool resend = true;
  int64_t deadline = 0;
  for (;;) {
    if (resend) {
      QueueBinary(zfile);
      zm::AppendSubpacket(out_, reinterpret_cast<const uint8_t*>(info.data()), info.size(),
                          zm::kZcrcw, crc32_, esc_);
      if (Reply::Kind k = Flush(); k != Reply::kNone) return FailOn(k), Outcome::kFailed;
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
      if (++errors > kRetries) return FailOn(r.kind), Outcome::kFailed;
      resend = true;
      continue;
    }
    if (r.kind != Reply::kHeader) return FailOn(r.kind), Outcome::kFailed;
    const Header& h = r.header;
    switch (h.type) {
      case zm::kZrpos:
        return SendData(static_cast<uint32_t>(std::min<int64_t>(h.Position(), fileSize)));
      case zm::kZskip:
        fileActive_ = false;
        status = kKitFileSkipped;
        if (logHook) logHook(*this, kLogFileSkipped);
        return Outcome::kSkipped;
      case zm::kZcrc: {
        // The receiver compares our CRC-32 of the first n bytes (0: all of
        // the file) with its own copy.
        uint32_t crc = kCrc32Init;
        uint32_t left = h.Position() ? h.Position() : static_cast<uint32_t>(fileSize);
        uint8_t chunk[zm::kMaxSubpacket];
        size_t n = 0;
        file_->Seek(0);
        while (left > 0 && file_->Read(chunk, std::min<size_t>(left, sizeof chunk), n) && n > 0) {
          crc = Crc32Update(crc, chunk, n);
          left -= static_cast<uint32_t>(n);
        }
        QueueBinary(Header::At(zm::kZcrc, ~crc));
        if (Reply::Kind k = Flush(); k != Reply::kNone) return FailOn(k), Outcome::kFailed;
        deadline = clock_.MonotonicMs() + kReplyMs;
        break;
      }
      case zm::kZchallenge:
        QueueHex(zm::kZack, h.Position());
        if (Reply::Kind k = Flush(); k != Reply::kNone) return FailOn(k), Outcome::kFailed;
        deadline = clock_.MonotonicMs() + kReplyMs;
        break;
      case zm::kZabort:
      case zm::kZfin:
      case zm::kZferr:
        Fail(h.type == zm::kZferr ? kKitReceiverFileError : kKitCancelledByReceiver);
        EndSession();
        return Outcome::kFailed;
      default:
        break;  // a late ZACK or the like: keep waiting within the same time
    }
  }
}

ZmodemSender::Outcome ZmodemSender::SendData(uint32_t pos) {
  const size_t packet =
      rxBufferSize_ ? std::min(rxBufferSize_, zm::kMaxSubpacket) : zm::kMaxSubpacket;
  blockSize = static_cast<int>(packet);
  uint8_t chunk[zm::kMaxSubpacket];
  uint32_t acked = pos;  // the receiver's last ZACK
  uint32_t best = pos;   // the furthest it has confirmed: progress resets the error count
  bool sync = false;     // the next subpacket asks for a ZACK (after a rewind)
  uint32_t rewindTo = 0;
  status = kKitSending;
  if (!file_->Seek(pos)) return SendCancel(), Fail(kKitFileReadError), Outcome::kFailed;
  Rewound(pos);

  bool eofSent = false;  // a ZEOF for the whole file has gone out
  enum class Next { kGoOn, kRewind, kSkip, kDone, kFail };
  auto sent = [&] {
    fileActive_ = false;
    bytesTransferred = fileSize;
    marks_.clear();
    status = kKitSending;
    if (logHook) logHook(*this, kLogFileSent);
    return Outcome::kSent;
  };
  auto skipped = [&] {
    fileActive_ = false;
    status = kKitFileSkipped;
    if (logHook) logHook(*this, kLogFileSkipped);
    return Outcome::kSkipped;
  };
  // What a header from the receiver means while data flows.
  auto react = [&](const Reply& r) -> Next {
    if (r.kind == Reply::kBadHeader) {
      ++totalErrors;
      return Next::kGoOn;
    }
    if (r.kind != Reply::kHeader) {
      FailOn(r.kind);
      return Next::kFail;
    }
    const Header& h = r.header;
    switch (h.type) {
      case zm::kZrpos:
        rewindTo = static_cast<uint32_t>(std::min<int64_t>(h.Position(), fileSize));
        return Next::kRewind;
      case zm::kZack:
        if (h.Position() <= pos && h.Position() > acked) acked = h.Position();
        if (acked > best) best = acked, errorsHere_ = 0;
        return Next::kGoOn;
      case zm::kZskip:
        return Next::kSkip;
      case zm::kZrinit:
        // The receiver is done with this file. After our ZEOF that means it
        // has all of it (a late ZRPOS may have sent us back meanwhile);
        // before, it gave the file up.
        return eofSent ? Next::kDone : Next::kSkip;
      case zm::kZabort:
      case zm::kZfin:
      case zm::kZferr:
        DropUnsent();
        zm::AppendSubpacket(out_, nullptr, 0, zm::kZcrce, crc32_, esc_);
        Fail(h.type == zm::kZferr ? kKitReceiverFileError : kKitCancelledByReceiver);
        EndSession();
        return Next::kFail;
      default:
        return Next::kGoOn;
    }
  };
  // Waits for the receiver to confirm up to `until` (a ZCRCW's ZACK, or
  // room in the window).
  auto waitAck = [&](uint32_t until) -> Next {
    int64_t deadline = clock_.MonotonicMs() + kReplyMs;
    while (acked < until) {
      Reply r = WaitReply(deadline);
      if (r.kind == Reply::kTimeout) {
        // Nothing heard: resend from the last position it confirmed.
        rewindTo = acked;
        return Next::kRewind;
      }
      if (Next n = react(r); n != Next::kGoOn) return n;
    }
    return Next::kGoOn;
  };

  for (;;) {
    QueueBinary(Header::At(zm::kZdata, pos));
    int64_t segmentLeft = static_cast<int64_t>(rxBufferSize_);
    int64_t sinceAck = 0;
    Next next = Next::kGoOn;
    uint8_t end = zm::kZcrcg;
    while (next == Next::kGoOn) {
      size_t n = 0;
      if (!file_->Read(chunk, packet, n))
        return SendCancel(), Fail(kKitFileReadError), Outcome::kFailed;
      if (file_->AtEnd()) {
        end = zm::kZcrce;
      } else if (sync) {
        end = zm::kZcrcw;
      } else if (rxBufferSize_ && (segmentLeft -= static_cast<int64_t>(n)) <= 0) {
        end = zm::kZcrcw;
      } else if (window_ && (sinceAck += static_cast<int64_t>(n)) >= ackSpacing_) {
        sinceAck = 0;
        end = zm::kZcrcq;
      } else {
        end = zm::kZcrcg;
      }
      sync = false;
      zm::AppendSubpacket(out_, chunk, n, end, crc32_, esc_);
      pos += static_cast<uint32_t>(n);
      Mark(pos);
      if (out_.size() >= kBatchBytes || (end != zm::kZcrcg && end != zm::kZcrcq)) {
        // Streaming, keep some output ready ahead of the port, so that the
        // moment the line takes more there is a large piece to give it.
        bool streaming = end == zm::kZcrcg || end == zm::kZcrcq;
        Reply::Kind k = Flush(streaming ? kAheadBytes : 0);
        if (k != Reply::kNone) return FailOn(k), Outcome::kFailed;
        // Each batch takes a while on a slow line, and Flush() looks again
        // while it waits, so this is often enough on any line.
        Reply::Kind trouble;
        if (!Poll(trouble)) return FailOn(trouble), Outcome::kFailed;
      }
      Tick();
      PollBackChannel();
      while (next == Next::kGoOn && !inbox_.empty()) {
        Reply r = inbox_.front();
        inbox_.pop_front();
        next = react(r);
      }
      if (next != Next::kGoOn) break;
      if (end == zm::kZcrcw) {
        next = waitAck(pos);
        break;  // the frame has ended; a new ZDATA header starts the next
      }
      if (end == zm::kZcrce) break;
      if (window_ && pos - acked >= window_) {
        // Ask for the ZACK that lets us on, unless one is asked for already.
        if (end != zm::kZcrcq) {
          zm::AppendSubpacket(out_, nullptr, 0, zm::kZcrcq, crc32_, esc_);
          if (Reply::Kind k = Flush(); k != Reply::kNone) return FailOn(k), Outcome::kFailed;
        }
        next = waitAck(static_cast<uint32_t>(pos - window_ + ackSpacing_));
      }
    }
    if (next == Next::kFail) return Outcome::kFailed;
    if (next == Next::kSkip || next == Next::kDone) {
      DropUnsent();
      zm::AppendSubpacket(out_, nullptr, 0, zm::kZcrce, crc32_, esc_);
      Flush();
      return next == Next::kDone ? sent() : skipped();
    }
    if (next == Next::kGoOn && end == zm::kZcrce) {
      // All data is out: ZEOF, and ZRINIT says the file is complete.
      status = kKitEndOfFile;
      int errors = 0;
      while (next == Next::kGoOn) {
        QueueBinary(Header::At(zm::kZeof, pos));
        eofSent = true;
        if (Reply::Kind k = Flush(); k != Reply::kNone) return FailOn(k), Outcome::kFailed;
        int64_t deadline = clock_.MonotonicMs() + kReplyMs;
        Reply r = WaitReply(deadline);
        while (r.kind == Reply::kHeader && r.header.type == zm::kZack) r = WaitReply(deadline);
        bool again = r.kind == Reply::kTimeout || r.kind == Reply::kBadHeader ||
                     (r.kind == Reply::kHeader && r.header.type == zm::kZnak);
        if (again) {
          ++totalErrors;
          if (++errors > kRetries) return FailOn(r.kind), Outcome::kFailed;
          continue;
        }
        next = react(r);
      }
      if (next == Next::kFail) return Outcome::kFailed;
      if (next == Next::kDone) return sent();
      if (next == Next::kSkip) return skipped();
    }
    if (next == Next::kRewind) {
      // End the frame, go back, and have the first subpacket answered.
      DropUnsent();
      inbox_.clear();
      zm::AppendSubpacket(out_, nullptr, 0, zm::kZcrce, crc32_, esc_);
      if (Reply::Kind k = Flush(); k != Reply::kNone) return FailOn(k), Outcome::kFailed;
      ++totalErrors;
      ++blockErrors;
      if (rewindTo > best) best = rewindTo, errorsHere_ = 0;
      if (++errorsHere_ > kRetries) return FailOn(Reply::kBadHeader), Outcome::kFailed;
      pos = acked = rewindTo;
      if (!file_->Seek(pos)) return SendCancel(), Fail(kKitFileReadError), Outcome::kFailed;
      Rewound(pos);
      sync = true;
      status = kKitBlockRetry;
    }
  }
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
    if (!out_.empty()) {
      size_t n = port_.PutString(out_.View());
      handed_ += static_cast<int64_t>(n);
      out_.Drop(n);
      if (n > 0) lastMove = clock_.MonotonicMs();
    }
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
    size_t waiting = port_.OutputWaiting();
    port_.WaitOutput(waiting > 1024 ? waiting - 1024 : 0, kSliceMs);
  }
  if (marks_.size() > 512) BytesTransferred();  // keep the marks few
  return Reply::kNone;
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

void ZmodemSender::Fail(int code) {
  status = code;
  if (fileActive_) {
    fileActive_ = false;
    if (logHook) logHook(*this, kLogFileFailed);
  }
}

void ZmodemSender::FailOn(Reply::Kind kind) {
  switch (kind) {
    case Reply::kAbort:
      SendCancel();
      Fail(kKitUserAbort);
      break;
    case Reply::kLineGone:
      Fail(kKitLineGone);
      break;
    case Reply::kCancelled:
      Fail(kKitCancelledByReceiver);
      break;
    case Reply::kTimeout:
    case Reply::kStalled:
      SendCancel();
      Fail(kKitTimeout);
      break;
    default:
      SendCancel();
      Fail(kKitTooManyErrors);
      break;
  }
}

void ZmodemSender::SendCancel() {
  // Eight CAN stop any ZMODEM receiver (five are enough); the backspaces
  // wipe them from a screen that shows them.
  DropUnsent();
  static constexpr char kCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";
  std::string_view cancel(kCancel, sizeof kCancel - 1);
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

std::unique_ptr<TransferEngine> ZmodemInit(Port& port, Clock& clock, int& status) {
  status = kKitOk;
  return std::make_unique<ZmodemSender>(port, clock);
}

}  // namespace tarnell
