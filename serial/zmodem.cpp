#include "serial/zmodem.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "serial/crc32.h"
#include "serial/kit_status.h"
#include "serial/senders.h"
#include "serial/zmodem_subpacket.h"

namespace tarnell {

using zm::Header;

namespace {

constexpr int64_t kStatusMs = 250;     // status hook updates
constexpr int64_t kFinReplyMs = 5000;  // the receiver's ZFIN; we do not insist
constexpr int kFinTries = 2;
constexpr int64_t kWindowUnknownRate = 65536;
constexpr int64_t kFarBound = 512 * 1024;
constexpr int64_t kLostFileMs = 5000;  // after a ZRINIT instead of an answer to ZFILE
// Sent as the file's mode: a plain readable file. The regular-file bits
// tell the receiver the name comes from a system that keeps its case.
constexpr unsigned kFileMode = 0100644;

}  // namespace

ZmodemSender::ZmodemSender(FileShelf& files) : files_(files), link_(*this) {
  link_.onWait = [this] { Tick(); };
  figures_.protocol = ProtocolKind::kZmodem;
  figures_.check = CheckKind::kCrc16;
  figures_.blockSize = static_cast<int>(zm::kMaxSubpacket);
}

ZmodemSender::~ZmodemSender() = default;

void ZmodemSender::RefreshFigures() const {
  if (fileActive_) figures_.bytesSent = link_.Delivered();
  // Nothing has elapsed before the first file starts.
  figures_.elapsedMs = figures_.startMs < 0 ? 0 : Now() - figures_.startMs;
}

Task<void> ZmodemSender::Run() {
  status_ = KitCode::kOk;
  figures_.totalErrors = 0;
  nextStatusMs_ = 0;
  Notify(true, false);
  if (co_await Handshake()) {
    bool skipped = false, failed = false;
    std::string name;
    while (!failed && NextFile(name)) {
      switch (co_await SendFile(name)) {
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
      co_await EndSession();
      // A skipped file is the receiver's choice, not a fault of the line,
      // but the batch did not arrive whole and the caller should know.
      status_ = skipped ? KitCode::kFileSkipped : KitCode::kOk;
    }
  }
  file_.reset();
  Notify(false, true);
}

Task<bool> ZmodemSender::Handshake() {
  status_ = KitCode::kWaitingForReceiver;
  // "rz" CR starts a receiver on a shell at the other end; a terminal
  // program's ZMODEM detection looks for the ZRQINIT.
  link_.QueueRaw("rz\r");
  link_.QueueHex(zm::kZrqinit, 0);
  if (Reply::Kind k = co_await link_.Flush(); k != Reply::kNone) {
    co_await FailOn(k);
    co_return false;
  }
  const int64_t deadline = Now() + kFirstReplyMs;
  int errors = 0;
  for (;;) {
    int64_t wait = std::min(deadline, Now() + kReplyMs);
    Reply r = co_await link_.WaitReply(wait);
    if (r.kind == Reply::kTimeout && Now() >= deadline) {
      co_await FailOn(Reply::kTimeout);
      co_return false;
    }
    if (r.kind == Reply::kTimeout || r.kind == Reply::kBadHeader ||
        (r.kind == Reply::kHeader && r.header.type != zm::kZrinit &&
         r.header.type != zm::kZchallenge && r.header.type != zm::kZrqinit &&
         r.header.type != zm::kZabort && r.header.type != zm::kZfin)) {
      if (r.kind != Reply::kTimeout && ++errors > kRetries) {
        co_await FailOn(Reply::kBadHeader);
        co_return false;
      }
      if (r.kind != Reply::kTimeout) ++figures_.totalErrors;
      // Not heard, or not understood: ask again (ZNAK for a garbled answer).
      link_.QueueHex(r.kind == Reply::kBadHeader ? zm::kZnak : zm::kZrqinit, 0);
      if (Reply::Kind k = co_await link_.Flush(); k != Reply::kNone) {
        co_await FailOn(k);
        co_return false;
      }
      continue;
    }
    if (r.kind != Reply::kHeader) {
      co_await FailOn(r.kind);
      co_return false;
    }
    const Header& h = r.header;
    switch (h.type) {
      case zm::kZrinit:
        TakeReceiverInit(h);
        co_return true;
      case zm::kZchallenge:
        link_.QueueHex(zm::kZack, h.Position());
        if (Reply::Kind k = co_await link_.Flush(); k != Reply::kNone) {
          co_await FailOn(k);
          co_return false;
        }
        break;
      case zm::kZrqinit:
        break;  // our own, echoed back by the line
      default:  // ZABORT, ZFIN: the receiver does not want to start
        Fail(KitCode::kCancelledByReceiver);
        co_return false;
    }
  }
}

// What the receiver's ZRINIT allows.
void ZmodemSender::TakeReceiverInit(const Header& h) {
  uint8_t flags = h.Zf0();
  link_.SetCrc32(flags & zm::kCanFc32);
  fullDuplex_ = flags & zm::kCanFdx;
  link_.SetEscapeControls(flags & zm::kEscCtl);
  rxBufferSize_ = size_t{h.b[0]} | size_t{h.b[1]} << 8;
  figures_.check = link_.Crc32() ? CheckKind::kCrc32 : CheckKind::kCrc16;
  const int64_t sysopWindow = setup_.zmodemWindow > 0
                                  ? std::max(setup_.zmodemWindow, SenderSetup::kMinZmodemWindow)
                                  : int64_t{0};
  window_ = ackSpacing_ = segment_ = 0;
  farBound_ = false;
  if (rxBufferSize_ > 0) {
    // The receiver takes no more than its buffer before it has written it.
    segment_ = static_cast<int64_t>(rxBufferSize_);
  } else if (!fullDuplex_) {
    // It cannot speak while we send: stop now and then to let it.
    segment_ = sysopWindow > 0 ? sysopWindow : LineWindow();
  } else if (sysopWindow > 0) {
    // A window where the sysop wants one (a line that loses data when too
    // much is under way).
    window_ = sysopWindow;
    ackSpacing_ = window_ / 4;
  } else {
    // A receiver with full duplex and overlapped I/O reads everything as it
    // comes and interrupts with ZRPOS. Only what it would have to read
    // through as garbage after an error bounds the stream, far beyond what
    // any line holds in flight, and a ZACK is asked for a few times in it.
    window_ = GarbageBound();
    ackSpacing_ = window_ / 4;
    farBound_ = true;
  }
  status_ = KitCode::kSending;
}

// After a damaged subpacket the receiver asks again and reads what was on
// its way as garbage, asking again after every 1400 + its line rate in bytes
// of it; lrzsz gives up after 20 such requests in a row. The bound keeps
// within 16 of them, at its terminal's usual 38400 when the rate is unknown.
int64_t ZmodemSender::GarbageBound() const {
  const int64_t rate = setup_.lineRate > 0 ? setup_.lineRate : 38400;
  return std::clamp<int64_t>(16 * (1400 + rate), 65536, kFarBound);
}

// The stream's limit where the receiver needs one and the sysop set none:
// about ten seconds of the line when its rate is known, so that an error
// costs no more than that; on a line of unknown speed what a receiver
// tolerates reading through as garbage after an error.
int64_t ZmodemSender::LineWindow() const {
  return setup_.lineRate > 0 ? std::max<int64_t>(32768, setup_.lineRate / 10 * 10)
                             : kWindowUnknownRate;
}

// The receiver asked for data again: from now on the stream keeps within a
// window of its last ZACK (see zmodem.h).
void ZmodemSender::LineLosesData() {
  if (!farBound_) return;
  farBound_ = false;
  window_ = std::min(window_, LineWindow());
  ackSpacing_ = window_ / 4;
}

// Opens the file and starts its bookkeeping; on failure the session ends
// with the status set.
Task<bool> ZmodemSender::OpenFile(const std::string& path) {
  figures_.file = path;
  figures_.fileSize = 0;
  figures_.bytesSent = 0;
  figures_.blockErrors = 0;
  errorsHere_ = 0;
  link_.Rewound(0);
  auto opened = files_.Open(path);
  // ZMODEM's positions are 32 bits: a larger file cannot be sent.
  if (!opened || (*opened)->Size() > 0xFFFFFFFFll) {
    KitCode code = !opened && opened.error() == KitCode::kFileNotFound ? KitCode::kFileNotFound
                                                                       : KitCode::kFileReadError;
    file_.reset();
    status_ = code;
    Log(LogEvent::kFileFailed);
    co_await EndSession();
    status_ = code;
    co_return false;
  }
  file_ = std::move(*opened);
  figures_.fileSize = file_->Size();
  fileActive_ = true;
  figures_.startMs = Now();
  status_ = KitCode::kSending;
  Log(LogEvent::kFileStarts);
  Notify(false, false);
  co_return true;
}

// ZFILE's subpacket: name NUL length mtime mode serial NUL; the numbers
// after the length in octal.
std::string ZmodemSender::FileInfo() const {
  std::string info = std::filesystem::path(file_->Name()).filename().string();
  info.push_back('\0');
  char numbers[80];
  std::snprintf(numbers, sizeof numbers, "%" PRId64 " %" PRIo64 " %o 0", file_->Size(),
                file_->ModifiedTime(), kFileMode);
  info += numbers;
  info.push_back('\0');
  return info;
}

// The receiver compares our CRC-32 of the first n bytes (0: all of the
// file) with its own copy.
Task<ZmodemSender::Reply::Kind> ZmodemSender::AnswerCrc(uint32_t length) {
  uint32_t crc = kCrc32Init;
  uint32_t left = length ? length : static_cast<uint32_t>(figures_.fileSize);
  uint8_t chunk[zm::kMaxSubpacket];
  int64_t offset = 0;
  while (left > 0) {
    ptrdiff_t n = file_->ReadAt(offset, chunk, std::min<size_t>(left, sizeof chunk));
    if (n <= 0) break;
    crc = Crc32Update(crc, chunk, static_cast<size_t>(n));
    left -= static_cast<uint32_t>(n);
    offset += n;
  }
  link_.QueueBinary(Header::At(zm::kZcrc, ~crc));
  co_return co_await link_.Flush();
}

Task<ZmodemSender::Reply::Kind> ZmodemSender::OfferFile(const Header& zfile,
                                                        const std::string& info) {
  link_.QueueBinary(zfile);
  link_.QueueSubpacket(reinterpret_cast<const uint8_t*>(info.data()), info.size(), zm::kZcrcw);
  co_return co_await link_.Flush();
}

Task<ZmodemSender::Outcome> ZmodemSender::SendFile(const std::string& path) {
  if (!co_await OpenFile(path)) co_return Outcome::kFailed;
  const std::string info = FileInfo();
  const Header zfile = Header::Flags(zm::kZfile, setup_.zmodemRecovery ? zm::kZcresum : zm::kZcbin);
  int errors = 0;
  bool resend = true;
  int64_t deadline = 0;
  for (;;) {
    if (resend) {
      if (Reply::Kind k = co_await OfferFile(zfile, info); k != Reply::kNone) {
        co_await FailOn(k);
        co_return Outcome::kFailed;
      }
      deadline = Now() + kReplyMs;
      resend = false;
    }
    Reply r = co_await link_.WaitReply(deadline);
    if (r.kind == Reply::kHeader && r.header.type == zm::kZrinit) {
      // Another ZRINIT may answer our ZRQINIT after the first one crossed
      // it (rz sends one for each), or mean that our ZFILE was lost.
      // Resending at once would show the receiver the file twice, so wait
      // a little for what else comes, then resend.
      deadline = std::min(deadline, Now() + kLostFileMs);
      continue;
    }
    bool retry = r.kind == Reply::kTimeout || r.kind == Reply::kBadHeader ||
                 (r.kind == Reply::kHeader && r.header.type == zm::kZnak);
    if (retry) {
      // Nothing, or ZNAK: the ZFILE was lost or garbled.
      ++figures_.totalErrors;
      ++figures_.blockErrors;
      if (++errors > kRetries) {
        co_await FailOn(r.kind);
        co_return Outcome::kFailed;
      }
      resend = true;
      continue;
    }
    if (r.kind != Reply::kHeader) {
      co_await FailOn(r.kind);
      co_return Outcome::kFailed;
    }
    const Header& h = r.header;
    switch (h.type) {
      case zm::kZrpos:
        co_return co_await SendData(
            static_cast<uint32_t>(std::min<int64_t>(h.Position(), figures_.fileSize)));
      case zm::kZskip:
        co_return FileSkipped();
      case zm::kZcrc:
      case zm::kZchallenge: {
        Reply::Kind k = Reply::kNone;
        if (h.type == zm::kZcrc) {
          k = co_await AnswerCrc(h.Position());
        } else {
          link_.QueueHex(zm::kZack, h.Position());
          k = co_await link_.Flush();
        }
        if (k != Reply::kNone) {
          co_await FailOn(k);
          co_return Outcome::kFailed;
        }
        deadline = Now() + kReplyMs;
        break;
      }
      case zm::kZabort:
      case zm::kZfin:
      case zm::kZferr:
        Fail(h.type == zm::kZferr ? KitCode::kReceiverFileError : KitCode::kCancelledByReceiver);
        co_await EndSession();
        co_return Outcome::kFailed;
      default:
        break;  // a late ZACK or the like: keep waiting within the same time
    }
  }
}

// The file has arrived whole.
ZmodemSender::Outcome ZmodemSender::FileSent() {
  fileActive_ = false;
  figures_.bytesSent = figures_.fileSize;
  link_.Rewound(static_cast<uint32_t>(figures_.fileSize));
  status_ = KitCode::kSending;
  Log(LogEvent::kFileSent);
  return Outcome::kSent;
}

// The receiver did not want the file (or gave it up).
ZmodemSender::Outcome ZmodemSender::FileSkipped() {
  fileActive_ = false;
  status_ = KitCode::kFileSkipped;
  Log(LogEvent::kFileSkipped);
  return Outcome::kSkipped;
}

Task<void> ZmodemSender::EndSession() {
  for (int i = 0; i < kFinTries; ++i) {
    link_.QueueHex(zm::kZfin, 0);
    if (co_await link_.Flush() != Reply::kNone) co_return;
    int64_t deadline = Now() + kFinReplyMs;
    for (;;) {
      Reply r = co_await link_.WaitReply(deadline);
      if (r.kind == Reply::kHeader && r.header.type == zm::kZfin) {
        link_.QueueRaw("OO");
        co_await link_.Flush();
        co_return;
      }
      if (r.kind == Reply::kTimeout) break;
      if (r.kind != Reply::kHeader && r.kind != Reply::kBadHeader) co_return;
    }
  }
  // No ZFIN back: the files are confirmed already, so that is no failure.
}

void ZmodemSender::Tick() {
  int64_t now = Now();
  if (now < nextStatusMs_) return;
  nextStatusMs_ = now + kStatusMs;
  Notify(false, false);
}

void ZmodemSender::Fail(KitCode code) {
  status_ = code;
  if (fileActive_) {
    fileActive_ = false;
    Log(LogEvent::kFileFailed);
  }
}

Task<void> ZmodemSender::FailOn(Reply::Kind kind) {
  switch (kind) {
    case Reply::kAbort:
      co_await SendCancel();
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
      co_await SendCancel();
      Fail(KitCode::kTimeout);
      break;
    default:
      co_await SendCancel();
      Fail(KitCode::kTooManyErrors);
      break;
  }
}

Task<void> ZmodemSender::SendCancel() {
  co_await link_.SendCancel();
}

std::unique_ptr<SenderMachine> ZmodemMachine(FileShelf& files) {
  return std::make_unique<ZmodemSender>(files);
}

}  // namespace tarnell
