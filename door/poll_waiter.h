// The real waiter: shows the local screen, then blocks in one poll() on
// everything the wait watches - the caller's line (input or its end, and its
// room for output), the sysop's keyboard, the signal pipe, a child
// program's pidfd - and on the monitors' listening socket and connections,
// whose held-back frames and hello deadlines shorten the timeout. A waiting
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
  uint8_t Wait(const WaitSet& set) override;

 private:
  Presenter* presenter_;
  Screen& screen_;
  MonitorServer* monitors_;
};

}  // namespace tarnell
