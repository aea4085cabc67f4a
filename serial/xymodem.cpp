#include "serial/xymodem.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "serial/crc16.h"
#include "serial/kit_status.h"
#include "serial/port.h"
#include "serial/sender_core.h"
#include "serial/sender_task.h"
#include "serial/senders.h"

namespace tarnell {

namespace xymodem {

void AppendBlock(std::string& out, uint8_t number, std::string_view data, size_t size, bool crc,
                 char pad) {
  data = data.substr(0, size);
  out += size == 128 ? kSoh : kStx;
  out += static_cast<char>(number);
  out += static_cast<char>(~number);
  size_t start = out.size();
  out.append(data);
  out.append(size - data.size(), pad);
  auto* bytes = reinterpret_cast<const uint8_t*>(out.data() + start);
  if (crc) {
    uint16_t c = Crc16(bytes, size);
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  } else {
    out += static_cast<char>(Checksum8(bytes, size));
  }
}

std::string BatchHeaderText(std::string_view name, int64_t length, int64_t mtime, uint32_t mode) {
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Room for the figures and the closing NUL in a 1K block.
  name = name.substr(0, 960);
  char info[64];
  std::snprintf(info, sizeof info, "%lld %llo %o", static_cast<long long>(length),
                static_cast<unsigned long long>(std::max<int64_t>(0, mtime)), mode);
  std::string text(name);
  text += '\0';
  text += info;
  return text;
}

}  // namespace xymodem

namespace {

using namespace xymodem;

// What came back for a block or an EOT: kSilence is not a single byte in
// the whole wait, kNoise only bytes that were no answer.
// kRepeat is the receiver's request again, soon after it first came.
enum class Reply { kAck, kNak, kRepeat, kNoise, kSilence };

class XymodemSender final : public SenderCore {
 public:
  XymodemSender(FileShelf& files, bool batch, bool oneK, bool gMode)
      : files_(files), batch_(batch), oneK_(oneK || gMode) {
    // Until the receiver's request says otherwise, show what was set up.
    SetMode(gMode ? kWantG : (oneK_ || batch_) ? kWantCrc : kNak);
  }

 private:
  Task<void> Run() override;
  void RefreshFigures() const override;
  Task<KitCode> SendSingle();
  Task<KitCode> SendBatch();
  Task<KitCode> SendFile(bool withHeader);
  Task<KitCode> EndBatch();
  Task<KitCode> SendData();
  // A block made ahead: its frame, its data bytes (0 at the end of the
  // file), or the read error that ended the file.
  struct Block {
    std::string frame;
    size_t n = 0;
    KitCode error = KitCode::kOk;
  };
  void MakeBlock(uint32_t number, Block& block);
  Task<KitCode> SendAcked(const std::string& frame, int64_t offset, size_t n, bool first,
                          Block* next = nullptr, uint32_t nextNumber = 0);
  Task<KitCode> SendEot();
  Task<KitCode> AwaitRequest(int64_t timeoutMs);
  Task<KitCode> AwaitReply(size_t frameBytes, bool cMeansNak, Reply& reply);
  Task<KitCode> Hand(std::string_view bytes, int64_t offset, size_t n, bool abortable);
  KitCode PollBackChannel();
  Task<void> SendCancel();
  Task<void> Drain();
  Task<void> Settle();

  KitCode OpenFile();
  Result<size_t, KitCode> ReadChunk(char* buf, size_t want);
  void SetMode(char request);
  void StartFileClock();
  void EndFile(KitCode result);
  Task<KitCode> Fail(KitCode code, bool tellReceiver);
  bool CheckAbort();
  int64_t LineMs(size_t bytes) const;

  FileShelf& files_;
  const bool batch_;
  const bool oneK_;

  // The mode the receiver asked for.
  bool crc_ = true;
  bool stream_ = false;
  size_t blockLen_ = 128;
  bool firstRequest_ = true;
  bool abort_ = false;
  bool settle_ = false;           // the receiver has shown it needs the settle pause
  int64_t settleMs_ = kSettleMs;  // the pause, grown by each loss in spite of it
  // The request the first block (or block 0) answers, when it came, and
  // whether a repeat of it has been taken for the receiver starting.
  int requestByte_ = -1;
  int64_t requestAtMs_ = 0;
  bool repeatTaken_ = false;

  // The current file.
  std::unique_ptr<FileSource> file_;
  std::unique_ptr<ReadAhead> reader_;
  int64_t handedOffset_ = 0;  // file bytes handed to the port
  int64_t ackedOffset_ = 0;   // file bytes the receiver has confirmed
  bool fileOver_ = false;
  int64_t finalBytes_ = 0;
  std::string frame_;
  std::string chunk_;
};

Task<void> XymodemSender::Run() {
  status_ = KitCode::kWaitingForReceiver;
  figures_.blockErrors = 0;
  figures_.totalErrors = 0;
  firstRequest_ = true;
  abort_ = false;
  settle_ = false;
  settleMs_ = kSettleMs;
  Notify(true, false);
  KitCode result = batch_ ? co_await SendBatch() : co_await SendSingle();
  co_await Drain();
  status_ = result;
  Notify(false, true);
}

Task<KitCode> XymodemSender::SendSingle() {
  // The caller's side may already be waiting: a file that cannot be read
  // is cancelled towards it.
  if (KitCode r = OpenFile(); r != KitCode::kOk) co_return co_await Fail(r, true);
  co_return co_await SendFile(false);
}

Task<KitCode> XymodemSender::SendBatch() {
  KitCode failure = KitCode::kOk;
  for (;;) {
    std::string name;
    if (!NextFile(name)) break;
    figures_.file = name;
    if (KitCode r = OpenFile(); r != KitCode::kOk) {
      // The files sent so far are complete; the batch ends here in order.
      failure = co_await Fail(r, false);
      break;
    }
    if (KitCode r = co_await SendFile(true); r != KitCode::kOk) co_return r;
  }
  KitCode r = co_await EndBatch();
  co_return failure != KitCode::kOk ? failure : r;
}

// One open file: the receiver's request, block 0 for a batch, the data and
// EOT. Every failure is the file's failure (log event 6).
Task<KitCode> XymodemSender::SendFile(bool withHeader) {
  KitCode r = co_await AwaitRequest(firstRequest_ ? kStartWaitMs : kReplyWaitMs);
  if (r != KitCode::kOk) co_return co_await Fail(r, true);
  StartFileClock();
  Log(LogEvent::kFileStarts);

  if (withHeader) {
    std::string text =
        BatchHeaderText(figures_.file, figures_.fileSize, file_->ModifiedTime(), kBatchFileMode);
    frame_.clear();
    AppendBlock(frame_, 0, text, BatchHeaderBlockSize(text.size()), crc_, '\0');
    r = co_await SendAcked(frame_, 0, 0, true);
    // Without G, block 0's ACK is followed by a new request for the data;
    // with G the receiver's "G" is that request.
    if (r == KitCode::kOk) r = co_await AwaitRequest(kReplyWaitMs);
    if (r != KitCode::kOk) co_return co_await Fail(r, true);
  }
  r = co_await SendData();
  if (r == KitCode::kOk) r = co_await SendEot();
  if (r != KitCode::kOk) co_return co_await Fail(r, true);
  EndFile(KitCode::kOk);
  Log(LogEvent::kFileSent);
  co_return KitCode::kOk;
}

Task<KitCode> XymodemSender::EndBatch() {
  KitCode r = co_await AwaitRequest(firstRequest_ ? kStartWaitMs : kReplyWaitMs);
  // Every file has been confirmed already; a receiver that leaves without
  // asking for the end of the batch loses nothing.
  if (r == KitCode::kTimeout || r == KitCode::kLineGone) co_return KitCode::kOk;
  if (r != KitCode::kOk) {
    if (r != KitCode::kCancelledByReceiver) co_await SendCancel();
    co_return r;
  }
  // The end of the batch gets a longer pause than any block, even from a
  // receiver that has shown no race (see kBatchEndSettleMs); a pause taken
  // on the request already counts.
  co_await Sleep(std::max<int64_t>(kBatchEndSettleMs - (settle_ ? settleMs_ : 0), 0));
  frame_.clear();
  AppendBlock(frame_, 0, {}, 128, crc_, '\0');
  for (int tries = 0; tries <= kMaxRetries; ++tries) {
    if (KitCode h = co_await Hand(frame_, 0, 0, false); h != KitCode::kOk)
      co_return h == KitCode::kLineGone ? KitCode::kOk : h;
    if (stream_) co_return KitCode::kOk;
    // lrzsz does not always ACK the end of the batch: wait briefly only,
    // and send the block again only when the receiver asks for it.
    int64_t deadline = Now() + kFinalAckWaitMs + LineMs(frame_.size());
    for (;;) {
      int64_t left = deadline - Now();
      if (left <= 0) co_return KitCode::kOk;
      int c = co_await ReadByte(std::min(left, kPollMs));
      if (c == kReadLineGone || c == kAck) co_return KitCode::kOk;
      if (c == kNak || c == kWantCrc) break;
      if (c == kReadTimeout) Notify();
    }
  }
  co_return KitCode::kOk;
}

Task<KitCode> XymodemSender::SendData() {
  status_ = KitCode::kSending;
  int64_t offset = 0;
  uint32_t number = 1;
  chunk_.resize(1024);
  Block next;
  MakeBlock(number, next);
  for (;;) {
    if (next.error != KitCode::kOk) co_return next.error;
    if (next.n == 0) co_return KitCode::kOk;
    std::swap(frame_, next.frame);
    const size_t n = next.n;
    // The next block is made while the receiver takes this one, so that
    // its answer finds it ready.
    if (stream_) {
      if (KitCode r = PollBackChannel(); r != KitCode::kOk) co_return r;
      if (CheckAbort()) co_return KitCode::kUserAbort;
      figures_.blockErrors = 0;
      if (KitCode r = co_await Hand(frame_, offset, n, true); r != KitCode::kOk) co_return r;
      Notify();
      MakeBlock(number + 1, next);
    } else if (KitCode r = co_await SendAcked(frame_, offset, n, number == 1, &next, number + 1);
               r != KitCode::kOk) {
      co_return r;
    }
    offset += static_cast<int64_t>(n);
    ++number;
  }
}

// Reads the next piece of the file into a block numbered `number`; n is 0
// at the end of the file, and a read error waits in `error` until the block
// before it has been answered.
void XymodemSender::MakeBlock(uint32_t number, Block& block) {
  auto read = ReadChunk(chunk_.data(), blockLen_);
  block.error = read ? KitCode::kOk : read.error();
  block.n = read ? *read : 0;
  if (block.error != KitCode::kOk || block.n == 0) return;
  // BlockSize() stays the session's block length: the short tail block
  // must not make the window count the whole file in 128-byte blocks.
  size_t size = (blockLen_ == 1024 && block.n <= 128) ? 128 : blockLen_;
  block.frame.clear();
  AppendBlock(block.frame, static_cast<uint8_t>(number), std::string_view(chunk_.data(), block.n),
              size, crc_);
}

// A block that the receiver answers: sent again on NAK or silence. `next`,
// when given, is made while the first answer is awaited.
Task<KitCode> XymodemSender::SendAcked(const std::string& frame, int64_t offset, size_t n,
                                       bool first, Block* next, uint32_t nextNumber) {
  figures_.blockErrors = 0;
  for (;;) {
    if (CheckAbort()) co_return KitCode::kUserAbort;
    if (KitCode r = co_await Hand(frame, offset, n, true); r != KitCode::kOk) co_return r;
    Notify();
    if (next) {
      MakeBlock(nextNumber, *next);
      next = nullptr;
    }
    // Block 0 in G mode is not answered: the next request follows it.
    if (stream_) co_return KitCode::kOk;
    Reply reply;
    // A receiver that missed its first block repeats its request: "C".
    if (KitCode r = co_await AwaitReply(frame.size(), first, reply); r != KitCode::kOk) co_return r;
    if (reply == Reply::kAck) {
      ackedOffset_ = offset + static_cast<int64_t>(n);
      if (status_ == KitCode::kBlockRetry) status_ = KitCode::kSending;
      co_return KitCode::kOk;
    }
    if (reply == Reply::kRepeat) {
      // The receiver still starting (lrzsz asks twice, the second time
      // just after our first block went out): the block goes again at
      // once, it is no error and shows no race that needs the pause.
      repeatTaken_ = true;
      continue;
    }
    // Every block follows an answer (the request, or the last block's
    // ACK): one that was lost or refused may have reached a receiver still
    // throwing its input away. The pause is taken from now on, before this
    // block goes again too.
    if (!settle_) {
      settle_ = true;
      if (reply == Reply::kNak) co_await Settle();
    } else {
      settleMs_ = std::min(settleMs_ * 2, kMaxSettleMs);
    }
    ++figures_.totalErrors;
    if (++figures_.blockErrors > kMaxRetries) co_return KitCode::kTooManyErrors;
    status_ = KitCode::kBlockRetry;
  }
}

Task<KitCode> XymodemSender::SendEot() {
  status_ = KitCode::kEndOfFile;
  figures_.blockErrors = 0;
  bool firstNak = true;
  int silentWaits = 0;
  const std::string eot(1, kEot);
  for (;;) {
    if (CheckAbort()) co_return KitCode::kUserAbort;
    if (KitCode r = co_await Hand(eot, figures_.fileSize, 0, true); r != KitCode::kOk) co_return r;
    Notify();
    Reply reply;
    KitCode r = co_await AwaitReply(eot.size(), false, reply);
    // lrzsz's rx ends by flushing its terminal both ways, which on a pty
    // destroys its ACK of our EOT before we can read it, and a terminal
    // program that started it keeps the line open. With every block
    // acknowledged, a receiver that leaves after the EOT has the whole file:
    // it is gone when the line is, or when two EOTs in a row meet total
    // silence (a receiver still waiting for a block would have asked for it
    // again by then). In G mode nothing but that ACK says the file arrived.
    if (r == KitCode::kLineGone && !stream_) co_return KitCode::kOk;
    if (r != KitCode::kOk) co_return r;
    if (reply == Reply::kAck) co_return KitCode::kOk;
    silentWaits = reply == Reply::kSilence ? silentWaits + 1 : 0;
    if (silentWaits >= kSilentEotsForGone && !stream_) co_return KitCode::kOk;
    // Some receivers NAK the first EOT to make sure it was no line noise.
    if (reply == Reply::kNak && firstNak && figures_.blockErrors == 0) {
      firstNak = false;
      continue;
    }
    ++figures_.totalErrors;
    if (++figures_.blockErrors > kMaxRetries) co_return KitCode::kTooManyErrors;
  }
}

// Waits for NAK, "C" or "G" and takes the mode it asks for.
Task<KitCode> XymodemSender::AwaitRequest(int64_t timeoutMs) {
  status_ = KitCode::kWaitingForReceiver;
  int64_t deadline = Now() + timeoutMs;
  bool lastCan = false;
  for (;;) {
    if (CheckAbort()) co_return KitCode::kUserAbort;
    int64_t left = deadline - Now();
    if (left <= 0) co_return KitCode::kTimeout;
    int c = co_await ReadByte(std::min(left, kPollMs));
    if (c == kNak || c == kWantCrc || c == kWantG) {
      co_await Settle();
      SetMode(static_cast<char>(c));
      firstRequest_ = false;
      requestByte_ = c;
      requestAtMs_ = Now();
      repeatTaken_ = false;
      status_ = KitCode::kSending;
      co_return KitCode::kOk;
    }
    if (c == kReadLineGone) co_return KitCode::kLineGone;
    if (c == kReadTimeout) {
      Notify();
      continue;
    }
    if (c == kCan && lastCan) co_return KitCode::kCancelledByReceiver;
    lastCan = c == kCan;
  }
}

// Waits for the answer to what was just handed over. The time runs from
// when the output stops moving, so a slow line is not taken for silence.
Task<KitCode> XymodemSender::AwaitReply(size_t frameBytes, bool cMeansNak, Reply& reply) {
  int64_t deadline = Now() + kReplyWaitMs + LineMs(frameBytes);
  size_t lastWaiting = Waiting();
  bool lastCan = false;
  bool heard = false;
  for (;;) {
    if (CheckAbort()) co_return KitCode::kUserAbort;
    int64_t left = deadline - Now();
    if (left <= 0) {
      reply = heard ? Reply::kNoise : Reply::kSilence;
      co_return KitCode::kOk;
    }
    int c = co_await ReadByte(std::min(left, kPollMs));
    if (c >= 0) heard = true;
    if (cMeansNak && c == requestByte_ && !repeatTaken_ &&
        Now() - requestAtMs_ <= kStartRepeatMs + LineMs(frameBytes)) {
      reply = Reply::kRepeat;
      co_return KitCode::kOk;
    }
    if (c == kAck || c == kNak || (cMeansNak && c == kWantCrc)) {
      co_await Settle();
      reply = c == kAck ? Reply::kAck : Reply::kNak;
      co_return KitCode::kOk;
    }
    if (c == kReadLineGone) co_return KitCode::kLineGone;
    if (c == kReadTimeout) {
      size_t waiting = Waiting();
      if (waiting < lastWaiting) deadline = std::max(deadline, Now() + kReplyWaitMs);
      lastWaiting = waiting;
      Notify();
      continue;
    }
    if (c == kCan && lastCan) co_return KitCode::kCancelledByReceiver;
    lastCan = c == kCan;
  }
}

// Hands all of `bytes` to the line, waiting while it takes them. `offset`
// and `n` place the block's data in the file for the figures.
Task<KitCode> XymodemSender::Hand(std::string_view bytes, int64_t offset, size_t n,
                                  bool abortable) {
  // Everything before these bytes has been taken already (each Hand waits
  // for its own), so the line's count says how far these have gone.
  const int64_t base = Handed() + static_cast<int64_t>(out_.size());
  out_.Append(bytes);
  int64_t lastProgress = Now();
  int64_t abortDeadline = -1;
  size_t lastWaiting = SIZE_MAX;
  size_t lastDone = 0;
  for (;;) {
    size_t done = static_cast<size_t>(
        std::clamp<int64_t>(Handed() - base, 0, static_cast<int64_t>(bytes.size())));
    if (done > lastDone) {
      lastDone = done;
      lastProgress = Now();
      // Past the block's three header bytes, the data follows.
      handedOffset_ = offset + static_cast<int64_t>(std::min(n, done > 3 ? done - 3 : 0));
    }
    if (done >= bytes.size()) co_return KitCode::kOk;
    // What the line has not taken is never sent: the next bytes must start
    // where the receiver looks for them.
    if (!Carrier()) {
      out_.Clear();
      co_return KitCode::kLineGone;
    }
    if (abortable && abortDeadline < 0 && CheckAbort()) abortDeadline = Now() + kAbortGraceMs;
    if (abortDeadline >= 0 && Now() >= abortDeadline) {
      out_.Clear();
      co_return KitCode::kUserAbort;
    }
    size_t waiting = Waiting();
    if (waiting < lastWaiting && lastWaiting != SIZE_MAX) lastProgress = Now();
    lastWaiting = waiting;
    // A line that takes nothing for a reply's time has stopped; the cancel
    // and the batch's end are not worth more than a short wait.
    int64_t stallMs = (abortable ? kReplyWaitMs : kAbortGraceMs) + LineMs(bytes.size());
    if (Now() - lastProgress >= stallMs) {
      out_.Clear();
      co_return KitCode::kTimeout;
    }
    int64_t until = lastProgress + stallMs;
    if (abortDeadline >= 0) until = std::min(until, abortDeadline);
    co_await Until(until);
  }
}

// In G mode the receiver says nothing unless it gives up: any CAN ends it.
// A look reads kBackChannelLook bytes at most, so that a receiver that
// floods the line cannot hold the stream here; what it sends is never kept.
KitCode XymodemSender::PollBackChannel() {
  LookForInput();
  for (size_t i = 0; i < kBackChannelLook && CharReady(); ++i) {
    if (GetChar() == kCan) return KitCode::kCancelledByReceiver;
  }
  return KitCode::kOk;
}

// Only once the receiver has shown that it throws input away after an
// answer (see kSettleMs).
Task<void> XymodemSender::Settle() {
  if (settle_) co_await Sleep(settleMs_);
}

Task<void> XymodemSender::SendCancel() {
  co_await Hand(kCancelSequence, handedOffset_, 0, false);
}

// Lets the last bytes reach the line before returning, while they move.
Task<void> XymodemSender::Drain() {
  int64_t lastProgress = Now();
  size_t last = Waiting();
  while (last > 0 && Carrier()) {
    co_await WaitOutput(0, kPollMs);
    size_t waiting = Waiting();
    if (waiting < last) lastProgress = Now();
    last = waiting;
    if (Now() - lastProgress >= kAbortGraceMs) break;
  }
}

KitCode XymodemSender::OpenFile() {
  reader_.reset();
  file_.reset();
  figures_.fileSize = 0;
  handedOffset_ = 0;
  ackedOffset_ = 0;
  fileOver_ = false;
  figures_.startMs = figures_.endMs = -1;
  figures_.blockErrors = 0;
  figures_.blockSize = static_cast<int>(blockLen_);
  auto opened = files_.Open(figures_.file);
  if (!opened) return opened.error();
  file_ = std::move(*opened);
  figures_.fileSize = file_->Size();
  reader_ = std::make_unique<ReadAhead>(*file_);
  return KitCode::kOk;
}

Result<size_t, KitCode> XymodemSender::ReadChunk(char* buf, size_t want) {
  size_t got = 0;
  while (got < want) {
    size_t n = 0;
    if (!reader_->Read(reinterpret_cast<uint8_t*>(buf) + got, want - got, n))
      return Failed(KitCode::kFileReadError);
    if (n == 0) break;
    got += n;
  }
  return got;
}

void XymodemSender::SetMode(char request) {
  crc_ = request != kNak;
  stream_ = request == kWantG;
  blockLen_ = (oneK_ || stream_) ? 1024 : 128;
  figures_.check = crc_ ? CheckKind::kCrc16 : CheckKind::kSum;
  if (batch_)
    figures_.protocol = stream_ ? ProtocolKind::kYmodemG : ProtocolKind::kYmodem;
  else if (stream_)
    figures_.protocol = ProtocolKind::kXmodem1KG;
  else if (oneK_)
    figures_.protocol = ProtocolKind::kXmodem1K;
  else
    figures_.protocol = crc_ ? ProtocolKind::kXmodemCrc : ProtocolKind::kXmodem;
  figures_.blockSize = static_cast<int>(blockLen_);
}

void XymodemSender::StartFileClock() {
  figures_.startMs = Now();
  figures_.endMs = -1;
}

// Freezes the figures of the file that just ended, for the log hook and the
// status window's last look at it.
void XymodemSender::EndFile(KitCode result) {
  RefreshFigures();
  finalBytes_ = result == KitCode::kOk ? figures_.fileSize : figures_.bytesSent;
  if (figures_.startMs >= 0) figures_.endMs = Now();
  fileOver_ = true;
  reader_.reset();
  file_.reset();
}

Task<KitCode> XymodemSender::Fail(KitCode code, bool tellReceiver) {
  // A receiver that cancelled, or is gone, needs no cancel.
  if (tellReceiver && code != KitCode::kCancelledByReceiver && code != KitCode::kLineGone)
    co_await SendCancel();
  EndFile(code);
  status_ = code;
  // What the receiver still sends after giving up is not for the door. (A
  // batch that only ends early keeps its input: the receiver's request for
  // the end of the batch may be waiting there.)
  if (tellReceiver) PurgeInput();
  Log(LogEvent::kFileFailed);
  co_return code;
}

bool XymodemSender::CheckAbort() {
  if (!abort_ && AbortRequested()) abort_ = true;
  return abort_;
}

int64_t XymodemSender::LineMs(size_t bytes) const {
  // Ten bits a character on the line.
  return setup_.lineRate > 0 ? static_cast<int64_t>(bytes) * 10000 / setup_.lineRate : 0;
}

void XymodemSender::RefreshFigures() const {
  const int64_t end = figures_.endMs >= 0 ? figures_.endMs : Now();
  figures_.elapsedMs = figures_.startMs >= 0 ? end - figures_.startMs : 0;
  if (fileOver_) {
    figures_.bytesSent = finalBytes_;
    return;
  }
  int64_t left = handedOffset_ - static_cast<int64_t>(Waiting());
  figures_.bytesSent = std::clamp<int64_t>(std::max(left, ackedOffset_), 0, figures_.fileSize);
}

}  // namespace

std::unique_ptr<SenderMachine> XymodemMachine(FileShelf& files, bool batch, bool oneK, bool gMode) {
  return std::make_unique<XymodemSender>(files, batch, oneK, gMode);
}

}  // namespace tarnell
