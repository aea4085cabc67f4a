// Runs a sender machine with no line at all: its output goes straight to a
// test's receiver (through `damage`, which may lose, repeat or garble
// bytes), the receiver's answers come back at the times it names, and the
// fake clock jumps to whatever is due next, the machine's wake time or an
// answer. A machine that waits for nothing and has nothing due is stuck,
// and Run() says so.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "serial/sender_machine.h"
#include "support/fake_clock.h"

namespace tarnell::machinetest {

class MachinePump {
 public:
  MachinePump(SenderMachine& m, FakeClock& clock) : m_(m), clock_(clock) {}

  // Where the machine's bytes go, after `damage` (when set).
  std::function<void(std::string_view)> toReceiver;
  std::function<std::string(std::string)> damage;
  // Bytes the line takes in one turn.
  size_t lineTakes = SIZE_MAX;
  // The most output the machine held at once.
  size_t maxOutput = 0;
  // The sysop's cancel comes at this time (never when negative).
  int64_t cancelAtMs = -1;

  // The receiver's bytes, arriving at atMs (now if < 0).
  void Feed(std::string_view bytes, int64_t atMs) {
    arrivals_.emplace(atMs < 0 ? clock_.MonotonicMs() : atMs, std::string(bytes));
  }
  std::function<void(std::string_view, int64_t)> Feeder() {
    return [this](std::string_view b, int64_t at) { Feed(b, at); };
  }

  // Starts the machine and runs it to its end; false when it got stuck or
  // ran past limitMs of fake time.
  bool Run(int64_t limitMs = 3600 * 1000) {
    const int64_t limit = clock_.MonotonicMs() + limitMs;
    m_.Start(clock_.MonotonicMs());
    while (!m_.Done()) {
      const int64_t now = clock_.MonotonicMs();
      if (now > limit) return false;
      if (cancelAtMs >= 0 && now >= cancelAtMs) {
        cancelAtMs = -1;
        m_.Cancel(now);
        continue;
      }
      m_.TakeLineRequests();
      if (Deliver(now)) continue;
      std::string_view out = m_.Output();
      maxOutput = std::max(maxOutput, out.size());
      if (!out.empty()) {
        std::string piece(out.substr(0, lineTakes));
        m_.Sent(piece.size(), now);
        if (damage) piece = damage(std::move(piece));
        if (toReceiver) toReceiver(piece);
        continue;
      }
      int64_t next = m_.WakeAtMs();
      if (!arrivals_.empty()) next = std::min(next, arrivals_.begin()->first);
      if (cancelAtMs >= 0) next = std::min(next, cancelAtMs);
      if (next == SenderMachine::kNoWake) return false;
      clock_.Advance(next - now);
      m_.Wake(clock_.MonotonicMs());
    }
    return true;
  }

 private:
  // Hands over what has arrived; true when anything was.
  bool Deliver(int64_t now) {
    if (arrivals_.empty() || arrivals_.begin()->first > now || m_.InputRoom() == 0) return false;
    auto it = arrivals_.begin();
    std::string bytes = std::move(it->second);
    arrivals_.erase(it);
    size_t n = std::min(bytes.size(), m_.InputRoom());
    m_.Received(std::string_view(bytes).substr(0, n), now);
    if (n < bytes.size()) arrivals_.emplace(now, bytes.substr(n));
    return true;
  }

  SenderMachine& m_;
  FakeClock& clock_;
  std::multimap<int64_t, std::string> arrivals_;
};

}  // namespace tarnell::machinetest
