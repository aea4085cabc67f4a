// A waiter for tests: nothing blocks; the fake clock moves on to the next
// scripted key or line event, or by the whole timeout when none comes first.
// A fake child program in the wait moves the clock itself (to its end, or
// the wait's), so its script plays as it would beside the real poll. A test
// can also have something happen at a time of its own (At): a monitor
// connecting or typing, which no scripted line or keyboard tells of.
#pragma once

#include <algorithm>
#include <functional>
#include <map>

#include "console/fake_keyboard.h"
#include "door/waiter.h"
#include "serial/fake_port.h"
#include "support/child_process.h"
#include "support/signals.h"

namespace tarnell {

class FakeWaiter final : public Waiter {
 public:
  FakeWaiter(FakeClock& clock, FakeKeyboard& keyboard) : clock_(clock), keyboard_(keyboard) {}
  // The fake line the door will open, if any.
  void SetLine(FakePort* port) { port_ = port; }
  // A real waiter over the monitors' sockets, looked at without waiting at
  // every wait before the clock moves: monitors on real sockets beside a
  // fake clock and line.
  void ServeAlso(Waiter* monitors) { monitors_ = monitors; }
  // `action` runs in the first wait that reaches atMs; waits end there.
  void At(int64_t atMs, std::function<void()> action) { actions_.emplace(atMs, std::move(action)); }
  int waits = 0;

  uint8_t Wait(const WaitSet& set) override {
    ++waits;
    RunDueActions();
    ServeMonitors();
    // The signal pipe stays readable once a signal came, as in the real poll.
    if (PendingSignal() != DoorSignal::kNone) return kWokeBySignal;
    if (port_ && (port_->HungUp() || (set.lineInput && port_->CharReady()))) return kWokeByLine;
    if (set.keyboard && set.keyboard->KeyPressed()) return kWokeByKey;
    if (set.outputLevel && port_ && port_->OutputWaiting() <= *set.outputLevel)
      return kWokeByOutput;
    int64_t now = clock_.MonotonicMs();
    int64_t until = now + std::max<int64_t>(0, set.timeoutMs);
    auto sooner = [&](int64_t t) {
      if (t > now && t < until) until = t;
    };
    if (port_) sooner(set.lineInput ? port_->NextEventMs() : port_->HangUpAtMs());
    if (set.keyboard) sooner(keyboard_.NextEventMs());
    if (!actions_.empty()) sooner(actions_.begin()->first);
    if (set.child) return set.child->Wait(-1, -1, until - now) ? uint8_t{kWokeByChild} : Woke();
    clock_.Advance(until - now);
    return Woke();
  }

 private:
  void RunDueActions() {
    while (!actions_.empty() && actions_.begin()->first <= clock_.MonotonicMs()) {
      auto action = std::move(actions_.begin()->second);
      actions_.erase(actions_.begin());
      action();
    }
  }
  // What the real poll would do at once: a connection accepted, its hello
  // read, its frames written, each a look of its own; bounded, for a
  // monitor that is always ready to be written to.
  void ServeMonitors() {
    if (!monitors_) return;
    for (int i = 0; i < 16 && (monitors_->Wait(WaitSet{}) & kWokeByMonitor); ++i) {
    }
  }
  uint8_t Woke() const {
    if (port_ && port_->HungUp()) return kWokeByLine;
    return keyboard_.KeyPressed() ? kWokeByKey : kWokeByNothing;
  }
  FakeClock& clock_;
  FakeKeyboard& keyboard_;
  FakePort* port_ = nullptr;
  Waiter* monitors_ = nullptr;
  std::multimap<int64_t, std::function<void()>> actions_;
};

}  // namespace tarnell
