// Where a piece of code that owns the line for a while (a protocol sender,
// the terminal probe at the call's start) blocks on it. By default on the
// line alone; the door gives its own, which waits on the line together with
// everything else of the call (door/call_line_waits.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/port.h"

namespace tarnell {

class LineWaits {
 public:
  virtual ~LineWaits() = default;
  // Until no more than `level` bytes wait on the line, the time is up, or
  // something else worth a look came (then early: the caller looks again).
  // False when the line is gone (or its owner must let go of it at once):
  // waiting again would return at once, again and again.
  virtual bool ForOutput(Port& port, size_t level, int64_t timeoutMs) {
    port.WaitOutput(level, timeoutMs);
    return true;
  }
  // A byte of the far end's, kReadTimeout (the time is up, or something
  // else came) or kReadLineGone.
  virtual int ForByte(Port& port, int64_t timeoutMs) { return port.ReadByte(timeoutMs); }
  // A pass of the owner's that needs no wait (the line takes its output as
  // fast as it comes): the moment to serve whatever else is watched beside
  // the line, without blocking. Nothing else is watched by default.
  virtual void Between(Port& port, int64_t nowMs) {
    (void)port;
    (void)nowMs;
  }
};

}  // namespace tarnell
