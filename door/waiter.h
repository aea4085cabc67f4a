// The door's one way of waiting for a key: block until the caller's line has
// input, a local key is waiting, or the timeout passes, whichever is first.
// The real waiter polls the descriptors (and the signal pipe); the fake one
// moves a fake clock to the next scripted event.
#pragma once

#include <cstdint>

namespace tarnell {

class Port;
class LocalKeyboard;

class Waiter {
 public:
  virtual ~Waiter() = default;
  // `line` may be null (local mode).
  virtual void WaitForInput(Port* line, LocalKeyboard& keyboard, int64_t timeoutMs) = 0;
  // A pause that watches the line: blocks until the line reports its end (a
  // hang-up, a closed connection), a signal comes, or the timeout passes.
  // Input from the caller does not end it. True when something other than
  // the timeout ended the wait.
  virtual bool WaitForHangUp(Port* line, int64_t timeoutMs) = 0;
};

}  // namespace tarnell
