// The ZMODEM sender. One session per Transmit(): "rz" CR and ZRQINIT wake
// the receiver, its ZRINIT says what it can (CRC-32, full duplex, a buffer
// size, escaped controls), then each file the next-file hook names goes out
// as ZFILE with its information subpacket, the data from the position the
// receiver's ZRPOS asks for, and ZEOF; ZFIN, ZFIN, "OO" end the session.
//
// Data streams as ZCRCG subpackets of 1024 bytes. A full-duplex receiver is
// asked for a ZACK with ZCRCQ every quarter window and we never run more than
// a window ahead of its last ZACK (ten seconds of the line when its rate is
// known, 64 KB otherwise: what a receiver must read through as garbage after
// an error stays within what it tolerates); a receiver that names a buffer
// size gets ZCRCW at each buffer's end and is waited for. The back channel is
// read with every batch handed to the port without blocking, so a ZRPOS
// turns the stream round at once: what has not left this end is dropped, the
// frame is closed with an empty ZCRCE, the file rewound, and the first
// subpacket at the new position is a ZCRCW so that both sides are in step
// before streaming again. Repeats of that ZRPOS which the stale output
// still on its way explains are not answered, unless the ZACK for the rewind
// is overdue.
//
// Output is built in a reused buffer and handed to the port in batches of
// several subpackets, with more made ready while the port is full; BytesTransferred() maps what has
// left the port's buffer back to file positions through a mark per subpacket.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "serial/transfer_engine.h"
#include "serial/zmodem_frame.h"

namespace tarnell {

class ZmodemSender final : public TransferEngine {
 public:
  ZmodemSender(Port& port, Clock& clock);
  ~ZmodemSender() override;

  void Transmit() override;
  int64_t BytesTransferred() override;
  int64_t ElapsedTicks() override;

  // The longest the sender waits for the receiver's first answer, for each
  // later answer, and how often it tries again.
  static constexpr int64_t kFirstReplyMs = 60000;
  static constexpr int64_t kReplyMs = 10000;
  static constexpr int kRetries = 10;

 private:
  class FileReader;
  class DataPhase;
  // What came back from the receiver, or why nothing did.
  struct Reply {
    enum Kind {
      kNone,
      kHeader,
      kBadHeader,
      kTimeout,
      kCancelled,
      kAbort,
      kLineGone,
      kStalled
    } kind;
    zm::Header header;
  };
  enum class Outcome { kSent, kSkipped, kFailed };

  bool Handshake();
  void TakeReceiverInit(const zm::Header& h);
  bool OpenFile(const std::string& path, struct stat& st);
  static std::string FileInfo(const std::string& path, const struct stat& st);
  Reply::Kind AnswerCrc(uint32_t length);
  Reply::Kind OfferFile(const zm::Header& zfile, const std::string& info);
  Outcome SendFile(const std::string& path);
  Outcome SendData(uint32_t position);
  void EndSession();

  // Output.
  void QueueHex(uint8_t type, uint32_t value);
  void QueueBinary(const zm::Header& h);
  // Hands output to the port until at most `keep` bytes of it wait here.
  Reply::Kind Flush(size_t keep = 0);
  // Hands the port what it takes now; how much.
  size_t PutSome();
  void Mark(uint32_t filePosition);
  void DropUnsent();
  void Rewound(uint32_t position);

  // Input.
  void PollBackChannel();
  // Waits for the receiver until deadlineMs, which moves on while our own
  // output is still on its way.
  Reply WaitReply(int64_t& deadlineMs);
  bool Poll(Reply::Kind& trouble);

  // Endings.
  void Fail(KitCode code);
  void FailOn(Reply::Kind kind);
  void SendCancel();
  void Tick();

  Port& port_;
  Clock& clock_;
  zm::ZdleEscaper esc_;
  zm::FrameBuffer out_;
  zm::HeaderReader reader_;
  std::deque<Reply> inbox_;
  std::unique_ptr<FileReader> file_;

  // What the receiver's ZRINIT allowed.
  bool crc32_ = false;
  bool fullDuplex_ = false;
  size_t rxBufferSize_ = 0;
  int64_t window_ = 0;
  int64_t ackSpacing_ = 0;

  // Output bookkeeping: bytes handed to the port so far, and where in the
  // file each subpacket handed to it ends.
  struct OutMark {
    int64_t wireEnd;
    uint32_t fileEnd;
  };
  int64_t handed_ = 0;
  std::deque<OutMark> marks_;

  bool fileActive_ = false;
  int64_t fileStartTick_ = -1;  // -1 until the first file starts
  int errorsHere_ = 0;
  int64_t nextStatusMs_ = 0;
};

}  // namespace tarnell
