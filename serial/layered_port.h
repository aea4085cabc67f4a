// The base of a port that works on top of another port (the telnet layer over
// a socket, the caller's text over either): the line's own state (carrier,
// modem lines, hand-over to a child, close, the descriptor to poll) belongs
// to the port underneath, so those calls go straight through, as do the
// caller's window and terminal type. A layer
// implements only what it changes on the way: the bytes in and out and the
// output it still holds. Waiting for output room is the same loop for every
// layer; a layer says only which level of the inner port's output gives the
// level asked of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "serial/port.h"
#include "support/clock.h"

namespace tarnell {

class LayeredPort : public Port {
 public:
  LayeredPort(std::unique_ptr<Port> inner, Clock& clock)
      : inner_(std::move(inner)), clock_(clock) {}

  Port& inner() { return *inner_; }

  bool CarrierDetect() override { return inner_->CarrierDetect(); }
  bool CarrierSeen() const override { return inner_->CarrierSeen(); }
  void SetModemLines(bool dtr, bool rts) override { inner_->SetModemLines(dtr, rts); }
  void SetDropOnClose(bool on) override { inner_->SetDropOnClose(on); }
  void Deactivate() override { inner_->Deactivate(); }
  void Activate() override { inner_->Activate(); }
  void TransferMode(bool on) override { inner_->TransferMode(on); }
  void Close() override { inner_->Close(); }
  int InputFd() const override { return inner_->InputFd(); }
  std::optional<WindowCells> WindowSize() override { return inner_->WindowSize(); }
  std::string TerminalType() override { return inner_->TerminalType(); }
  bool TerminalTypeAwaited() override { return inner_->TerminalTypeAwaited(); }

  // Until OutputWaiting() is at most `level`, the carrier is gone or the
  // time is up; each pass blocks in the inner port's own wait. An inner wait
  // that ends short of its level (its time, a hang-up, a signal such as
  // SIGHUP that its line does not show yet) ends this one too, so the door
  // hears of it at once instead of spinning here until the time is up.
  bool WaitOutput(size_t level, int64_t timeoutMs) final {
    int64_t deadline = clock_.MonotonicMs() + std::max<int64_t>(0, timeoutMs);
    for (;;) {
      if (OutputWaiting() <= level) return true;
      if (!inner_->CarrierSeen()) return false;
      int64_t left = deadline - clock_.MonotonicMs();
      if (left <= 0) return false;
      if (!inner_->WaitOutput(InnerLevel(level), left)) return OutputWaiting() <= level;
    }
  }

  // The inner port's wake for the matching level. The inner port's own
  // look may move bytes on (a buffer handed to the kernel), so an inner
  // level it reports reached is this layer's too when the count says so
  // now; only one still short of it (its count settles a moment later) is
  // looked at again soon rather than at once, so a wait never spins on it.
  // Answering "soon" for a level already reached would stall a fast line a
  // millisecond at every refill.
  OutputWake WakeForOutput(size_t level) final {
    if (OutputWaiting() <= level || !inner_->CarrierSeen()) return {-1, 0};
    OutputWake w = inner_->WakeForOutput(InnerLevel(level));
    if (w.fd < 0 && w.lookAgainMs == 0 && OutputWaiting() > level) w.lookAgainMs = 1;
    return w;
  }

 protected:
  // The inner port's output level at which no more than `level` of this
  // layer's bytes are still on their way (bytes the layer holds back count).
  virtual size_t InnerLevel(size_t level) = 0;

  std::unique_ptr<Port> inner_;
  Clock& clock_;
};

}  // namespace tarnell
