#include "door/call_line_waits.h"

#include <algorithm>

#include "door/call_wait.h"
#include "support/signals.h"

namespace tarnell {

uint8_t CallLineWaits::Block(const WaitSet& set) {
  uint8_t woke = door_.platform.waiter->Wait(set);
  LookedAround(door_);
  return woke;
}

namespace {

// A hang-up, or the door told to end: the call is over, and the signal
// keeps every later wait from blocking, so the line's owner must stop now.
bool CallMustEnd() {
  return PendingSignal() != DoorSignal::kNone;
}

}  // namespace

void CallLineWaits::Between(Port& port, int64_t nowMs) {
  (void)port;
  GlanceAround(door_, nowMs);
}

bool CallLineWaits::ForOutput(Port& port, size_t level, int64_t timeoutMs) {
  Waiter* waiter = door_.platform.waiter;
  if (!waiter) {
    port.WaitOutput(level, timeoutMs);
    return true;
  }
  WaitSet set;
  set.line = &port;
  set.outputLevel = level;
  set.keyboard = Keyboard();
  set.timeoutMs = std::max<int64_t>(timeoutMs, 0);
  uint8_t woke = Block(set);
  if (CallMustEnd()) return false;
  // Woken by the line's end: said now, not at the owner's next look at
  // the carrier, for until then every wait would return at once.
  return (woke & kWokeByLine) == 0 || port.CarrierDetect();
}

int CallLineWaits::ForByte(Port& port, int64_t timeoutMs) {
  Waiter* waiter = door_.platform.waiter;
  if (!waiter) return port.ReadByte(timeoutMs);
  if (port.CharReady()) return port.GetChar();
  WaitSet set;
  set.line = &port;
  set.lineInput = true;
  set.keyboard = Keyboard();
  set.timeoutMs = std::max<int64_t>(timeoutMs, 0);
  Block(set);
  if (port.CharReady()) return port.GetChar();
  // No byte: the time is up, or a key, a monitor or a signal came; the
  // owner looks at the time (a sender at its abort test too), and waits again.
  if (CallMustEnd() || !port.CarrierDetect()) return kReadLineGone;
  return kReadTimeout;
}

}  // namespace tarnell
