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

  const TelnetCodec& codec() const { return codec_; }

  size_t PutString(std::string_view bytes) override;
  size_t OutputWaiting() override;
  bool CharReady() override;
  int GetChar() override;
  int ReadByte(int64_t timeoutMs) override;
  void PurgeInput() override;
  void Close() override;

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
  void Decode(int byte);
  void SendReplies();

  TelnetCodec codec_;
  std::string held_;     // wire bytes the inner port did not take yet (< 2 pieces)
  std::string scratch_;  // the escaped form of the data being put
  std::string replies_;
  std::deque<Span> spans_;  // what is on the way, oldest first
  size_t spanWire_ = 0;     // the sum over spans_
  size_t spanData_ = 0;
  std::string in_;  // decoded data from the caller
  size_t inPos_ = 0;
};

}  // namespace tarnell
