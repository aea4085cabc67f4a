// A port for tests: the caller's bytes are scripted with the time they arrive,
// everything the door sends is kept, and waiting moves the fake clock instead
// of sleeping. `onWrite` lets a test play a receiver that answers what it sees.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "serial/port.h"
#include "support/fake_clock.h"

namespace tarnell {

class FakePort final : public Port {
 public:
  explicit FakePort(FakeClock& clock) : clock_(clock) {}

  // The caller sends `bytes`; they arrive at monotonic time atMs (now if < 0).
  void Feed(std::string_view bytes, int64_t atMs = -1) {
    int64_t at = atMs < 0 ? clock_.MonotonicMs() : atMs;
    for (char c : bytes) input_.push_back({at, static_cast<uint8_t>(c)});
    std::stable_sort(input_.begin(), input_.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  }
  // The caller hangs up at atMs (now if < 0).
  void HangUp(int64_t atMs = -1) { hangupAt_ = atMs < 0 ? clock_.MonotonicMs() : atMs; }

  const std::string& Output() const { return output_; }
  std::string TakeOutput() { return std::exchange(output_, std::string()); }
  // Earliest time at which something scripted happens, or -1.
  int64_t NextEventMs() const {
    int64_t t = input_.empty() ? -1 : input_.front().at;
    if (hangupAt_ >= 0 && (t < 0 || hangupAt_ < t)) t = hangupAt_;
    return t;
  }
  int64_t HangUpAtMs() const { return hangupAt_; }
  // Bytes fed and not yet read, whether or not they have arrived.
  size_t InputWaiting() const { return input_.size(); }
  bool HungUp() const { return hangupAt_ >= 0 && clock_.MonotonicMs() >= hangupAt_; }

  // Called with every chunk the door puts, after it is recorded.
  std::function<void(std::string_view)> onWrite;
  // What OutputWaiting() reports; a test may hold output back with it.
  size_t pendingOutput = 0;
  // How many bytes PutString takes at most per call (0: all).
  size_t acceptLimit = 0;
  // While set, PutString takes nothing: a line whose far end reads nothing.
  bool full = false;
  bool closed = false;
  bool active = true;
  // The window size the line reports (a pty's, a telnet client's); none
  // unless set.
  std::optional<WindowCells> window;
  int deactivations = 0;

  size_t PutString(std::string_view bytes) override {
    if (HungUp() || full) return 0;
    if (acceptLimit && bytes.size() > acceptLimit) bytes = bytes.substr(0, acceptLimit);
    output_.append(bytes);
    if (onWrite) onWrite(bytes);
    return bytes.size();
  }
  size_t OutputWaiting() override { return pendingOutput; }
  // A look at the output level may move bytes on, as a port's own buffer
  // goes to the kernel when it has room: each look takes `movedOnLook` off
  // pendingOutput first.
  size_t movedOnLook = 0;
  OutputWake WakeForOutput(size_t level) override {
    pendingOutput -= std::min(pendingOutput, movedOnLook);
    if (pendingOutput <= level || HungUp()) return {-1, 0};
    return {};
  }
  bool WaitOutput(size_t level, int64_t timeoutMs) override {
    if (pendingOutput <= level) return true;
    int64_t now = clock_.MonotonicMs();
    int64_t until = now + std::max<int64_t>(0, timeoutMs);
    if (hangupAt_ > now && hangupAt_ < until)
      until = hangupAt_;  // the wait ends when the line goes
    if (!HungUp()) clock_.Advance(until - now);
    return false;
  }
  bool CharReady() override { return !input_.empty() && input_.front().at <= clock_.MonotonicMs(); }
  int GetChar() override {
    if (CharReady()) {
      int c = input_.front().byte;
      input_.pop_front();
      return c;
    }
    return HungUp() ? kReadLineGone : kReadTimeout;
  }
  int ReadByte(int64_t timeoutMs) override {
    int64_t deadline = clock_.MonotonicMs() + std::max<int64_t>(0, timeoutMs);
    int64_t next = NextEventMs();
    if (next >= 0 && next > clock_.MonotonicMs() && next <= deadline)
      clock_.Advance(next - clock_.MonotonicMs());
    if (CharReady() || HungUp()) return GetChar();
    clock_.Advance(deadline - clock_.MonotonicMs());
    return CharReady() ? GetChar() : kReadTimeout;
  }
  void PurgeInput() override {
    while (CharReady()) input_.pop_front();
  }
  bool CarrierDetect() override {
    carrierSeen_ = !HungUp();
    return carrierSeen_;
  }
  bool CarrierSeen() const override { return carrierSeen_; }
  void Deactivate() override {
    active = false;
    ++deactivations;
  }
  void Activate() override { active = true; }
  void Close() override { closed = true; }
  std::optional<WindowCells> WindowSize() override { return window; }

 private:
  struct Arrival {
    int64_t at;
    uint8_t byte;
  };
  FakeClock& clock_;
  std::deque<Arrival> input_;
  std::string output_;
  int64_t hangupAt_ = -1;
  bool carrierSeen_ = true;
};

}  // namespace tarnell
