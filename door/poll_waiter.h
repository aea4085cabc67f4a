// The real waiter: shows the local screen, then blocks in poll() on the
// caller's line, the local keyboard, the signal pipe and the monitor
// sockets until one of them has something or the timeout passes. A waiting
// door costs no CPU.
#pragma once

#include "door/waiter.h"

namespace tarnell {

class MonitorServer;
class Presenter;
class Screen;

class PollWaiter final : public Waiter {
 public:
  PollWaiter(Presenter* presenter, Screen& screen, MonitorServer* monitors = nullptr)
      : presenter_(presenter), screen_(screen), monitors_(monitors) {}
  void WaitForInput(Port* line, LocalKeyboard& keyboard, int64_t timeoutMs) override;
  bool WaitForHangUp(Port* line, int64_t timeoutMs) override;

 private:
  Presenter* presenter_;
  Screen& screen_;
  MonitorServer* monitors_;
};

}  // namespace tarnell
