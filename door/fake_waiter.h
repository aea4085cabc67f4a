// A waiter for tests: nothing blocks; the fake clock moves on to the next
// scripted key or line event, or by the whole timeout when none comes first.
#pragma once

#include <algorithm>

#include "console/fake_keyboard.h"
#include "door/waiter.h"
#include "serial/fake_port.h"

namespace tarnell {

class FakeWaiter final : public Waiter {
 public:
  FakeWaiter(FakeClock& clock, FakeKeyboard& keyboard) : clock_(clock), keyboard_(keyboard) {}
  // The fake line the door will open, if any.
  void SetLine(FakePort* port) { port_ = port; }
  int waits = 0;

  void WaitForInput(Port*, LocalKeyboard&, int64_t timeoutMs) override {
    ++waits;
    if ((port_ && (port_->CharReady() || port_->HungUp())) || keyboard_.KeyPressed()) return;
    int64_t now = clock_.MonotonicMs();
    int64_t until = now + std::max<int64_t>(0, timeoutMs);
    for (int64_t t : {port_ ? port_->NextEventMs() : -1, keyboard_.NextEventMs()})
      if (t > now && t < until) until = t;
    clock_.Advance(until - now);
  }

  bool WaitForHangUp(Port*, int64_t timeoutMs) override {
    ++waits;
    if (port_ && port_->HungUp()) return true;
    int64_t now = clock_.MonotonicMs();
    int64_t until = now + std::max<int64_t>(0, timeoutMs);
    int64_t hangUp = port_ ? port_->HangUpAtMs() : -1;
    if (hangUp > now && hangUp < until) until = hangUp;
    clock_.Advance(until - now);
    return port_ && port_->HungUp();
  }

 private:
  FakeClock& clock_;
  FakeKeyboard& keyboard_;
  FakePort* port_ = nullptr;
};

}  // namespace tarnell
