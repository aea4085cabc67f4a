// The ZMODEM sender's side of the line, below the session and its data
// phase: output is built in the machine's one reused output buffer, which
// the machine's owner hands to the line, with a mark per subpacket so that
// what has left the line maps back to file positions; the receiver's
// headers are picked out of the bytes it sent into an inbox, or waited for
// with a deadline that moves on while our own output is still on its way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "serial/sender_core.h"
#include "serial/sender_task.h"
#include "serial/zmodem_frame.h"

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

  explicit ZmodemLink(SenderCore& core) : core_(core), out_(core.Out()) {}

  SenderCore& core() { return core_; }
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
  // Waits until the line has taken all but `keep` bytes of the output.
  Task<Reply::Kind> Flush(size_t keep = 0);
  // The subpacket just queued ends at this file position.
  void Mark(uint32_t filePosition);
  // Drops the output not yet handed to the port, and its marks.
  void DropUnsent();
  // The file starts (again) at `filePosition`: earlier marks are void.
  void Rewound(uint32_t filePosition);
  // The file position up to which output has left the line.
  uint32_t Delivered();
  // Stops output (and its garbage) that the line still holds.
  void PurgeOutput() { core_.PurgeOutput(); }

  // --- input ---
  // Takes what has arrived into the inbox, without waiting.
  void PollBackChannel();
  // The oldest reply in the inbox; false when there is none.
  bool TakeReply(Reply& r);
  void ClearInbox() { inbox_.clear(); }
  // Waits for the receiver until deadlineMs, which moves on while our own
  // output is still on its way.
  Task<Reply> WaitReply(int64_t& deadlineMs);
  // The sysop's cancel and the carrier: false with the trouble when either
  // ends the session.
  bool Poll(Reply::Kind& trouble);
  // Eight CAN and backspaces; the input is thrown away afterwards.
  Task<void> SendCancel();

 private:
  Reply FromReader(zm::HeaderReader::Event e);

  SenderCore& core_;
  zm::ZdleEscaper esc_;
  zm::FrameBuffer& out_;
  zm::HeaderReader reader_;  // one header at most, a fixed few bytes
  // The receiver's answers not yet acted on, kMaxReplies at most: a
  // receiver has cause for a few at a time, and past that its bytes wait
  // in the line (the kernel's buffer) until these have been taken.
  static constexpr size_t kMaxReplies = 64;
  std::deque<Reply> inbox_;
  bool crc32_ = false;

  // Where in the file each subpacket ends, by the count of bytes the line
  // has taken when it has taken that subpacket.
  struct OutMark {
    int64_t wireEnd;
    uint32_t fileEnd;
  };
  std::deque<OutMark> marks_;
  uint32_t delivered_ = 0;
};

}  // namespace tarnell
