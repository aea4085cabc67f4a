#include "serial/xymodem.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "serial/crc16.h"
#include "serial/kit_status.h"
#include "serial/timers.h"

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
enum class Reply { kAck, kNak, kNoise, kSilence };

class XymodemSender final : public TransferEngine {
 public:
  XymodemSender(Port& port, Clock& clock, FileShelf& files, bool batch, bool oneK, bool gMode)
      : port_(port), clock_(clock), files_(files), batch_(batch), oneK_(oneK || gMode) {
    // Until the receiver's request says otherwise, show what was set up.
    SetMode(gMode ? kWantG : (oneK_ || batch_) ? kWantCrc : kNak);
  }

  void Transmit() override;
  int64_t BytesTransferred() override;
  int64_t ElapsedTicks() override;

 private:
  KitCode SendSingle();
  KitCode SendBatch();
  KitCode SendFile(bool withHeader);
  KitCode EndBatch();
  KitCode SendData();
  // A block made ahead: its frame, its data bytes (0 at the end of the
  // file), or the read error that ended the file.
  struct Block {
    std::string frame;
    size_t n = 0;
    KitCode error = KitCode::kOk;
  };
  void MakeBlock(uint32_t number, Block& block);
  KitCode SendAcked(const std::string& frame, int64_t offset, size_t n, bool first,
                    Block* next = nullptr, uint32_t nextNumber = 0);
  KitCode SendEot();
  KitCode AwaitRequest(int64_t timeoutMs);
  KitCode AwaitReply(size_t frameBytes, bool cMeansNak, Reply& reply);
  KitCode Hand(std::string_view bytes, int64_t offset, size_t n, bool abortable);
  KitCode PollBackChannel();
  void SendCancel();
  void Drain();
  void Settle();

  KitCode OpenFile();
  size_t ReadChunk(char* buf, size_t want, KitCode& error);
  void SetMode(char request);
  void StartFileClock();
  void EndFile(KitCode result);
  KitCode Fail(KitCode code, bool tellReceiver);
  bool CheckAbort();
  void Notify(bool starting = false, bool ending = false);
  int64_t LineMs(size_t bytes) const;
  int64_t Now() { return clock_.MonotonicMs(); }

  Port& port_;
  Clock& clock_;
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

  // The current file.
  std::unique_ptr<FileSource> file_;
  std::unique_ptr<ReadAhead> reader_;
  int64_t handedOffset_ = 0;  // file bytes handed to the port
  int64_t ackedOffset_ = 0;   // file bytes the receiver has confirmed
  bool fileOver_ = false;
  int64_t finalBytes_ = 0;
  bool clockRunning_ = false;
  int64_t startTick_ = 0;
  int64_t finalTicks_ = 0;
  std::string frame_;
  std::string chunk_;
};

void XymodemSender::Transmit() {
  status = KitCode::kWaitingForReceiver;
  blockErrors = 0;
  totalErrors = 0;
  firstRequest_ = true;
  abort_ = false;
  settle_ = false;
  settleMs_ = kSettleMs;
  Notify(true, false);
  KitCode result = batch_ ? SendBatch() : SendSingle();
  Drain();
  status = result;
  Notify(false, true);
}

KitCode XymodemSender::SendSingle() {
  // The caller's side may already be waiting: a file that cannot be read
  // is cancelled towards it.
  if (KitCode r = OpenFile(); r != KitCode::kOk) return Fail(r, true);
  return SendFile(false);
}

KitCode XymodemSender::SendBatch() {
  KitCode failure = KitCode::kOk;
  for (;;) {
    std::string name;
    if (!nextFileHook || !nextFileHook(*this, name)) break;
    fileName = name;
    if (KitCode r = OpenFile(); r != KitCode::kOk) {
      // The files sent so far are complete; the batch ends here in order.
      failure = Fail(r, false);
      break;
    }
    if (KitCode r = SendFile(true); r != KitCode::kOk) return r;
  }
  KitCode r = EndBatch();
  return failure != KitCode::kOk ? failure : r;
}

// One open file: the receiver's request, block 0 for a batch, the data and
// EOT. Every failure is the file's failure (log event 6).
KitCode XymodemSender::SendFile(bool withHeader) {
  KitCode r = AwaitRequest(firstRequest_ ? kStartWaitMs : kReplyWaitMs);
  if (r != KitCode::kOk) return Fail(r, true);
  StartFileClock();
  if (logHook) logHook(*this, LogEvent::kFileStarts);

  if (withHeader) {
    std::string text = BatchHeaderText(fileName, fileSize, file_->ModifiedTime(), kBatchFileMode);
    frame_.clear();
    AppendBlock(frame_, 0, text, BatchHeaderBlockSize(text.size()), crc_, '\0');
    r = SendAcked(frame_, 0, 0, true);
    // Without G, block 0's ACK is followed by a new request for the data;
    // with G the receiver's "G" is that request.
    if (r == KitCode::kOk) r = AwaitRequest(kReplyWaitMs);
    if (r != KitCode::kOk) return Fail(r, true);
  }
  r = SendData();
  if (r == KitCode::kOk) r = SendEot();
  if (r != KitCode::kOk) return Fail(r, true);
  EndFile(KitCode::kOk);
  if (logHook) logHook(*this, LogEvent::kFileSent);
  return KitCode::kOk;
}

KitCode XymodemSender::EndBatch() {
  KitCode r = AwaitRequest(firstRequest_ ? kStartWaitMs : kReplyWaitMs);
  // Every file has been confirmed already; a receiver that leaves without
  // asking for the end of the batch loses nothing.
  if (r == KitCode::kTimeout || r == KitCode::kLineGone) return KitCode::kOk;
  if (r != KitCode::kOk) {
    if (r != KitCode::kCancelledByReceiver) SendCancel();
    return r;
  }
  // The end of the batch gets a longer pause than any block, even from a
  // receiver that has shown no race (see kBatchEndSettleMs); a pause taken
  // on the request already counts.
  clock_.SleepMs(std::max<int64_t>(kBatchEndSettleMs - (settle_ ? settleMs_ : 0), 0));
  frame_.clear();
  AppendBlock(frame_, 0, {}, 128, crc_, '\0');
  for (int tries = 0; tries <= kMaxRetries; ++tries) {
    if (KitCode h = Hand(frame_, 0, 0, false); h != KitCode::kOk)
      return h == KitCode::kLineGone ? KitCode::kOk : h;
    if (stream_) return KitCode::kOk;
    // lrzsz does not always ACK the end of the batch: wait briefly only,
    // and send the block again only when the receiver asks for it.
    int64_t deadline = Now() + kFinalAckWaitMs + LineMs(frame_.size());
    for (;;) {
      int64_t left = deadline - Now();
      if (left <= 0) return KitCode::kOk;
      int c = port_.ReadByte(std::min(left, kPollMs));
      if (c == kReadLineGone || c == kAck) return KitCode::kOk;
      if (c == kNak || c == kWantCrc) break;
      if (c == kReadTimeout) Notify();
    }
  }
  return KitCode::kOk;
}

KitCode XymodemSender::SendData() {
  status = KitCode::kSending;
  int64_t offset = 0;
  uint32_t number = 1;
  chunk_.resize(1024);
  Block next;
  MakeBlock(number, next);
  for (;;) {
    if (next.error != KitCode::kOk) return next.error;
    if (next.n == 0) return KitCode::kOk;
    std::swap(frame_, next.frame);
    const size_t n = next.n;
    // The next block is made while the receiver takes this one, so that
    // its answer finds it ready.
    if (stream_) {
      if (KitCode r = PollBackChannel(); r != KitCode::kOk) return r;
      if (CheckAbort()) return KitCode::kUserAbort;
      blockErrors = 0;
      if (KitCode r = Hand(frame_, offset, n, true); r != KitCode::kOk) return r;
      Notify();
      MakeBlock(number + 1, next);
    } else if (KitCode r = SendAcked(frame_, offset, n, number == 1, &next, number + 1);
               r != KitCode::kOk) {
      return r;
    }
    offset += static_cast<int64_t>(n);
    ++number;
  }
}

// Reads the next piece of the file into a block numbered `number`; n is 0
// at the end of the file, and a read error waits in `error` until the block
// before it has been answered.
void XymodemSender::MakeBlock(uint32_t number, Block& block) {
  block.error = KitCode::kOk;
  block.n = ReadChunk(chunk_.data(), blockLen_, block.error);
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
KitCode XymodemSender::SendAcked(const std::string& frame, int64_t offset, size_t n, bool first,
                                 Block* next, uint32_t nextNumber) {
  blockErrors = 0;
  for (;;) {
    if (CheckAbort()) return KitCode::kUserAbort;
    if (KitCode r = Hand(frame, offset, n, true); r != KitCode::kOk) return r;
    Notify();
    if (next) {
      MakeBlock(nextNumber, *next);
      next = nullptr;
    }
    // Block 0 in G mode is not answered: the next request follows it.
    if (stream_) return KitCode::kOk;
    Reply reply;
    // A receiver that missed its first block repeats its request: "C".
    if (KitCode r = AwaitReply(frame.size(), first, reply); r != KitCode::kOk) return r;
    if (reply == Reply::kAck) {
      ackedOffset_ = offset + static_cast<int64_t>(n);
      if (status == KitCode::kBlockRetry) status = KitCode::kSending;
      return KitCode::kOk;
    }
    // Every block follows an answer (the request, or the last block's
    // ACK): one that was lost or refused may have reached a receiver still
    // throwing its input away. The pause is taken from now on, before this
    // block goes again too.
    if (!settle_) {
      settle_ = true;
      if (reply == Reply::kNak) Settle();
    } else {
      settleMs_ = std::min(settleMs_ * 2, kMaxSettleMs);
    }
    ++totalErrors;
    if (++blockErrors > kMaxRetries) return KitCode::kTooManyErrors;
    status = KitCode::kBlockRetry;
  }
}

KitCode XymodemSender::SendEot() {
  status = KitCode::kEndOfFile;
  blockErrors = 0;
  bool firstNak = true;
  int silentWaits = 0;
  const std::string eot(1, kEot);
  for (;;) {
    if (CheckAbort()) return KitCode::kUserAbort;
    if (KitCode r = Hand(eot, fileSize, 0, true); r != KitCode::kOk) return r;
    Notify();
    Reply reply;
    KitCode r = AwaitReply(eot.size(), false, reply);
    // lrzsz's rx ends by flushing its terminal both ways, which on a pty
    // destroys its ACK of our EOT before we can read it, and a terminal
    // program that started it keeps the line open. With every block
    // acknowledged, a receiver that leaves after the EOT has the whole file:
    // it is gone when the line is, or when two EOTs in a row meet total
    // silence (a receiver still waiting for a block would have asked for it
    // again by then). In G mode nothing but that ACK says the file arrived.
    if (r == KitCode::kLineGone && !stream_) return KitCode::kOk;
    if (r != KitCode::kOk) return r;
    if (reply == Reply::kAck) return KitCode::kOk;
    silentWaits = reply == Reply::kSilence ? silentWaits + 1 : 0;
    if (silentWaits >= kSilentEotsForGone && !stream_) return KitCode::kOk;
    // Some receivers NAK the first EOT to make sure it was no line noise.
    if (reply == Reply::kNak && firstNak && blockErrors == 0) {
      firstNak = false;
      continue;
    }
    ++totalErrors;
    if (++blockErrors > kMaxRetries) return KitCode::kTooManyErrors;
  }
}

// Waits for NAK, "C" or "G" and takes the mode it asks for.
KitCode XymodemSender::AwaitRequest(int64_t timeoutMs) {
  status = KitCode::kWaitingForReceiver;
  int64_t deadline = Now() + timeoutMs;
  bool lastCan = false;
  for (;;) {
    if (CheckAbort()) return KitCode::kUserAbort;
    int64_t left = deadline - Now();
    if (left <= 0) return KitCode::kTimeout;
    int c = port_.ReadByte(std::min(left, kPollMs));
    if (c == kNak || c == kWantCrc || c == kWantG) {
      Settle();
      SetMode(static_cast<char>(c));
      firstRequest_ = false;
      status = KitCode::kSending;
      return KitCode::kOk;
    }
    if (c == kReadLineGone) return KitCode::kLineGone;
    if (c == kReadTimeout) {
      Notify();
      continue;
    }
    if (c == kCan && lastCan) return KitCode::kCancelledByReceiver;
    lastCan = c == kCan;
  }
}

// Waits for the answer to what was just handed over. The time runs from
// when the output stops moving, so a slow line is not taken for silence.
KitCode XymodemSender::AwaitReply(size_t frameBytes, bool cMeansNak, Reply& reply) {
  int64_t deadline = Now() + kReplyWaitMs + LineMs(frameBytes);
  size_t lastWaiting = port_.OutputWaiting();
  bool lastCan = false;
  bool heard = false;
  for (;;) {
    if (CheckAbort()) return KitCode::kUserAbort;
    int64_t left = deadline - Now();
    if (left <= 0) {
      reply = heard ? Reply::kNoise : Reply::kSilence;
      return KitCode::kOk;
    }
    int c = port_.ReadByte(std::min(left, kPollMs));
    if (c >= 0) heard = true;
    if (c == kAck || c == kNak || (cMeansNak && c == kWantCrc)) {
      Settle();
      reply = c == kAck ? Reply::kAck : Reply::kNak;
      return KitCode::kOk;
    }
    if (c == kReadLineGone) return KitCode::kLineGone;
    if (c == kReadTimeout) {
      size_t waiting = port_.OutputWaiting();
      if (waiting < lastWaiting) deadline = std::max(deadline, Now() + kReplyWaitMs);
      lastWaiting = waiting;
      Notify();
      continue;
    }
    if (c == kCan && lastCan) return KitCode::kCancelledByReceiver;
    lastCan = c == kCan;
  }
}

// Hands all of `bytes` to the port, waiting for room while the line drains.
// `offset` and `n` place the block's data in the file for the figures.
KitCode XymodemSender::Hand(std::string_view bytes, int64_t offset, size_t n, bool abortable) {
  size_t done = 0;
  int64_t lastProgress = Now();
  int64_t abortDeadline = -1;
  size_t lastWaiting = SIZE_MAX;
  for (;;) {
    size_t taken = port_.PutString(bytes.substr(done));
    if (taken > 0) {
      done += taken;
      lastProgress = Now();
      // Past the block's three header bytes, the data follows.
      handedOffset_ = offset + static_cast<int64_t>(std::min(n, done > 3 ? done - 3 : 0));
    }
    if (done >= bytes.size()) return KitCode::kOk;
    if (taken == 0 && !port_.CarrierDetect()) return KitCode::kLineGone;
    if (abortable && abortDeadline < 0 && CheckAbort()) abortDeadline = Now() + kAbortGraceMs;
    if (abortDeadline >= 0 && Now() >= abortDeadline) return KitCode::kUserAbort;
    size_t waiting = port_.OutputWaiting();
    if (waiting < lastWaiting && lastWaiting != SIZE_MAX) lastProgress = Now();
    lastWaiting = waiting;
    // A line that takes nothing for a reply's time has stopped; the cancel
    // and the batch's end are not worth more than a short wait.
    int64_t stallMs = (abortable ? kReplyWaitMs : kAbortGraceMs) + LineMs(bytes.size());
    if (Now() - lastProgress >= stallMs) return KitCode::kTimeout;
    // Wait until what is still to go would fit, as far as the port shows
    // it; bytes the kernel holds count too, so ask for progress, not empty.
    size_t want = std::min(bytes.size() - done, kOutputBufferSize / 2);
    port_.WaitOutput(waiting > want ? waiting - want : 0, kPollMs);
  }
}

// In G mode the receiver says nothing unless it gives up: any CAN ends it.
// A look reads kBackChannelLook bytes at most, so that a receiver that
// floods the line cannot hold the stream here; what it sends is never kept.
KitCode XymodemSender::PollBackChannel() {
  for (size_t i = 0; i < kBackChannelLook && port_.CharReady(); ++i) {
    if (port_.GetChar() == kCan) return KitCode::kCancelledByReceiver;
  }
  return KitCode::kOk;
}

// Only once the receiver has shown that it throws input away after an
// answer (see kSettleMs).
void XymodemSender::Settle() {
  if (settle_) clock_.SleepMs(settleMs_);
}

void XymodemSender::SendCancel() {
  Hand(kCancelSequence, handedOffset_, 0, false);
}

// Lets the last bytes reach the line before returning, while they move.
void XymodemSender::Drain() {
  int64_t lastProgress = Now();
  size_t last = port_.OutputWaiting();
  while (last > 0 && port_.CarrierDetect()) {
    port_.WaitOutput(0, kPollMs);
    size_t waiting = port_.OutputWaiting();
    if (waiting < last) lastProgress = Now();
    last = waiting;
    if (Now() - lastProgress >= kAbortGraceMs) break;
  }
}

KitCode XymodemSender::OpenFile() {
  reader_.reset();
  file_.reset();
  fileSize = 0;
  handedOffset_ = 0;
  ackedOffset_ = 0;
  fileOver_ = false;
  clockRunning_ = false;
  blockErrors = 0;
  blockSize = static_cast<int>(blockLen_);
  KitCode error = KitCode::kOk;
  file_ = files_.Open(fileName, error);
  if (!file_) return error;
  fileSize = file_->Size();
  reader_ = std::make_unique<ReadAhead>(*file_);
  return KitCode::kOk;
}

size_t XymodemSender::ReadChunk(char* buf, size_t want, KitCode& error) {
  size_t got = 0;
  while (got < want) {
    size_t n = 0;
    if (!reader_->Read(reinterpret_cast<uint8_t*>(buf) + got, want - got, n)) {
      error = KitCode::kFileReadError;
      break;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

void XymodemSender::SetMode(char request) {
  crc_ = request != kNak;
  stream_ = request == kWantG;
  blockLen_ = (oneK_ || stream_) ? 1024 : 128;
  checkType = crc_ ? CheckKind::kCrc16 : CheckKind::kSum;
  if (batch_)
    protocolType = stream_ ? ProtocolKind::kYmodemG : ProtocolKind::kYmodem;
  else if (stream_)
    protocolType = ProtocolKind::kXmodem1KG;
  else if (oneK_)
    protocolType = ProtocolKind::kXmodem1K;
  else
    protocolType = crc_ ? ProtocolKind::kXmodemCrc : ProtocolKind::kXmodem;
  blockSize = static_cast<int>(blockLen_);
}

void XymodemSender::StartFileClock() {
  startTick_ = TicksNow(clock_);
  clockRunning_ = true;
}

// Freezes the figures of the file that just ended, for the log hook and the
// status window's last look at it.
void XymodemSender::EndFile(KitCode result) {
  finalBytes_ = result == KitCode::kOk ? fileSize : BytesTransferred();
  finalTicks_ = ElapsedTicks();
  fileOver_ = true;
  reader_.reset();
  file_.reset();
}

KitCode XymodemSender::Fail(KitCode code, bool tellReceiver) {
  // A receiver that cancelled, or is gone, needs no cancel.
  if (tellReceiver && code != KitCode::kCancelledByReceiver && code != KitCode::kLineGone)
    SendCancel();
  EndFile(code);
  status = code;
  // What the receiver still sends after giving up is not for the door. (A
  // batch that only ends early keeps its input: the receiver's request for
  // the end of the batch may be waiting there.)
  if (tellReceiver) port_.PurgeInput();
  if (logHook) logHook(*this, LogEvent::kFileFailed);
  return code;
}

bool XymodemSender::CheckAbort() {
  if (!abort_ && port_.AbortRequested()) abort_ = true;
  return abort_;
}

void XymodemSender::Notify(bool starting, bool ending) {
  if (statusHook) statusHook(*this, starting, ending);
}

int64_t XymodemSender::LineMs(size_t bytes) const {
  // Ten bits a character on the line.
  return lineRate > 0 ? static_cast<int64_t>(bytes) * 10000 / lineRate : 0;
}

int64_t XymodemSender::BytesTransferred() {
  if (fileOver_) return finalBytes_;
  int64_t left = handedOffset_ - static_cast<int64_t>(port_.OutputWaiting());
  return std::clamp<int64_t>(std::max(left, ackedOffset_), 0, fileSize);
}

int64_t XymodemSender::ElapsedTicks() {
  if (fileOver_) return finalTicks_;
  return clockRunning_ ? TicksNow(clock_) - startTick_ : 0;
}

}  // namespace

std::unique_ptr<TransferEngine> XmodemInit(Port& port, Clock& clock, FileShelf& files, bool oneK,
                                           bool gMode, KitCode& status) {
  status = KitCode::kOk;
  return std::make_unique<XymodemSender>(port, clock, files, false, oneK, gMode);
}

std::unique_ptr<TransferEngine> YmodemInit(Port& port, Clock& clock, FileShelf& files, bool oneK,
                                           bool gMode, KitCode& status) {
  status = KitCode::kOk;
  return std::make_unique<XymodemSender>(port, clock, files, true, oneK, gMode);
}

}  // namespace tarnell
