// The ZMODEM sender's side of the line, below the session and its data
// phase: output is built in one reused buffer and handed to the port in
// batches, with a mark per subpacket so that what has left the port's
// buffer maps back to file positions; the receiver's headers are picked out
// of the back channel into an inbox without blocking, or waited for with a
// deadline that moves on while our own output is still on its way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "serial/port.h"
#include "serial/zmodem_frame.h"
#include "support/clock.h"

namespace tarnell {

class ZmodemLink {
 public:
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

  ZmodemLink(Port& port, Clock& clock) : port_(port), clock_(clock) {}

  Port& port() { return port_; }
  Clock& clock() { return clock_; }
  // Called while a wait goes on, for the status hook.
  std::function<void()> onWait;

  // What the receiver's ZRINIT chose.
  void SetCrc32(bool on) { crc32_ = on; }
  bool Crc32() const { return crc32_; }
  void SetEscapeControls(bool on) { esc_.SetEscapeControls(on); }

  // --- output ---
  void QueueRaw(std::string_view bytes) { esc_.AppendRaw(out_, bytes); }
  void QueueHex(uint8_t type, uint32_t value);
  void QueueBinary(const zm::Header& h);
  void QueueSubpacket(const uint8_t* data, size_t n, uint8_t end);
  // Output built and not yet handed to the port.
  size_t Queued() const { return out_.size(); }
  // Hands output to the port until at most `keep` bytes of it wait here.
  Reply::Kind Flush(size_t keep = 0);
  // The subpacket just queued ends at this file position.
  void Mark(uint32_t filePosition);
  // Drops the output not yet handed to the port, and its marks.
  void DropUnsent();
  // The file starts (again) at `filePosition`: earlier marks are void.
  void Rewound(uint32_t filePosition);
  // The file position up to which output has left the port's buffer.
  uint32_t Delivered();
  // Stops output (and its garbage) that the port still holds.
  void PurgeOutput() { port_.PurgeOutput(); }

  // --- input ---
  // Takes what has arrived into the inbox, without waiting.
  void PollBackChannel();
  // The oldest reply in the inbox; false when there is none.
  bool TakeReply(Reply& r);
  void ClearInbox() { inbox_.clear(); }
  // Waits for the receiver until deadlineMs, which moves on while our own
  // output is still on its way.
  Reply WaitReply(int64_t& deadlineMs);
  // The abort hook and the carrier: false with the trouble when either
  // ends the session.
  bool Poll(Reply::Kind& trouble);
  // Eight CAN and backspaces; the input is thrown away afterwards.
  void SendCancel();

 private:
  size_t PutSome();
  Reply FromReader(zm::HeaderReader::Event e);

  Port& port_;
  Clock& clock_;
  zm::ZdleEscaper esc_;
  zm::FrameBuffer out_;
  zm::HeaderReader reader_;  // one header at most, a fixed few bytes
  // The receiver's answers not yet acted on, kMaxReplies at most: a
  // receiver has cause for a few at a time, and past that its bytes wait
  // in the line (the kernel's buffer) until these have been taken.
  static constexpr size_t kMaxReplies = 64;
  std::deque<Reply> inbox_;
  bool crc32_ = false;

  // Bytes handed to the port so far, and where in the file each subpacket
  // handed to it ends.
  struct OutMark {
    int64_t wireEnd;
    uint32_t fileEnd;
  };
  int64_t handed_ = 0;
  std::deque<OutMark> marks_;
  uint32_t delivered_ = 0;
};

}  // namespace tarnell
