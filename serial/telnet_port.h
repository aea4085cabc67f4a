// A port that speaks telnet over another port (the caller's TCP socket):
// the door and the protocol senders see plain data, the wire carries the
// telnet protocol of TelnetCodec. The opening requests go out when the port
// is made; answers to the caller's requests go out as its bytes are read.
//
// Everything the senders count is in data bytes, as they handed them over:
// OutputWaiting() is the data not yet on the wire (a doubled 0xFF is one
// byte), and WaitOutput() waits for that level. The wire bytes handed to the
// inner port are kept as a list of spans (wire bytes, data bytes) so that
// what the inner port still holds maps back to data.
//
// Nothing the caller sends can make the port grow. It reads from the inner
// port only as it hands data out, a bounded piece of wire at a time, so a
// caller who types faster than the door reads waits in the kernel's socket
// buffer, where TCP pushes back on it. The answers it owes wait here only up
// to a bound; a caller that keeps asking without reading the answers gets
// its further requests ignored (see TelnetCodec).
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "serial/layered_port.h"
#include "serial/telnet_codec.h"
#include "support/clock.h"

namespace tarnell {

class TelnetPort final : public LayeredPort {
 public:
  TelnetPort(std::unique_ptr<Port> inner, Clock& clock);

  // The most wire bytes one look at the input decodes when they give no
  // data (commands, a storm of them); the rest stays in the inner port.
  static constexpr size_t kDecodeBudget = 4096;
  // Wire bytes held here for an inner port that takes no more: the rest of
  // one escaped piece of data (less than two pieces of 8 KiB) and answers
  // to the caller's requests up to kReplyRoom beyond that.
  static constexpr size_t kReplyRoom = 4096;
  static constexpr size_t kHeldBound = 2 * 8192 + kReplyRoom;

  const TelnetCodec& codec() const { return codec_; }
  // The bytes the port's own buffers take now (capacity, not contents), for
  // the tests and the benchmark that hold it to its bounds.
  size_t BufferBytes() const;

  size_t PutString(std::string_view bytes) override;
  size_t OutputWaiting() override;
  bool CharReady() override;
  int GetChar() override;
  int ReadByte(int64_t timeoutMs) override;
  void PurgeInput() override;
  void Close() override;
  // The window and terminal type the client told (NAWS, TERMINAL-TYPE); a
  // socket has no window of its own.
  std::optional<WindowCells> WindowSize() override;
  std::string TerminalType() override { return codec_.TerminalType(); }
  bool TerminalTypeAwaited() override {
    return codec_.HeardTelnet() && codec_.TerminalTypeAwaited();
  }

 private:
  struct Span {
    size_t wire;
    size_t data;
  };
  size_t InnerLevel(size_t level) override;
  // Hands the held-back wire bytes to the inner port; true when none are left.
  bool FlushHeld();
  // Wire bytes that carry `data` data bytes, noted for OutputWaiting().
  void Note(size_t wire, size_t data);
  // Drops the spans that have left the inner port, given what it still holds.
  void Settle(size_t wireWaiting);
  size_t WireWaiting();
  // Wire bytes held back, and the room for answers under kHeldBound.
  size_t Held() const { return held_.size() - heldPos_; }
  void Hold(std::string_view wire);
  size_t ReplyLimit() const;
  // One byte from the caller through the codec; its data goes to in_.
  void Decode(int byte);
  void SendReplies();

  TelnetCodec codec_;
  // Wire bytes the inner port did not take yet, from heldPos_ on (at most
  // kHeldBound). What has gone is cut off only when it is at least half the
  // string, so a flush costs what it writes, not what is held.
  std::string held_;
  size_t heldPos_ = 0;
  std::string scratch_;     // the escaped form of the data being put (2 pieces)
  std::string replies_;     // answers not yet handed on (within kHeldBound)
  std::deque<Span> spans_;  // what is on the way, oldest first (kMaxSpans)
  size_t spanWire_ = 0;     // the sum over spans_
  size_t spanData_ = 0;
  std::string in_;  // decoded data from the caller: one byte at most
  size_t inPos_ = 0;
};

}  // namespace tarnell
