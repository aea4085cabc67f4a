// The door's one blocking wait. Whatever the call waits for - a key, a
// character in chat, the line taking its output, the end of a pause, a child
// program - it blocks here, on every source of the call at once: the
// caller's line (its input, or only its end; and when output waits, the
// line's room for it), the sysop's keyboard, the monitors (always, whatever
// else is watched), the signal pipe and a running child program, until one
// of them has something or the timeout passes. The timeout is the next thing
// due of the wait's caller; the monitors' own deadlines shorten it. The real
// waiter polls the descriptors; the fake one moves a fake clock to the next
// scripted event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnell {

class ChildProcess;
class Port;
class LocalKeyboard;

// What one wait watches besides the monitors and the signal pipe.
struct WaitSet {
  Port* line = nullptr;  // null in local mode
  // The caller's bytes wake the wait; otherwise only the line's end does, so
  // that what the caller types meanwhile does not wake it again and again.
  bool lineInput = false;
  // Wakes once no more than this many bytes wait on the line.
  std::optional<size_t> outputLevel;
  LocalKeyboard* keyboard = nullptr;  // the sysop's keys wake the wait
  ChildProcess* child = nullptr;      // its end wakes the wait
  int64_t timeoutMs = 0;
};

// What woke a wait: a hint for its caller, which looks at the sources itself.
enum WaitWoke : uint8_t {
  kWokeByNothing = 0,  // the timeout
  kWokeByLine = 1,     // the caller's input, or the line's end
  kWokeByOutput = 2,   // the line took output
  kWokeByKey = 4,
  kWokeBySignal = 8,
  kWokeByChild = 16,
  kWokeByMonitor = 32,
};

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Blocks until something of `set` (or a monitor, or a signal) has come, or
  // its timeout passes; returns the WaitWoke bits of what came.
  virtual uint8_t Wait(const WaitSet& set) = 0;
};

}  // namespace tarnell
