#include "door/call_line_waits.h"

#include <algorithm>

#include "support/signals.h"

namespace tarnell {

void CallLineWaits::ForOutput(Port& port, size_t level, int64_t timeoutMs) {
  Waiter* waiter = door_.platform.waiter;
  if (!waiter) {
    port.WaitOutput(level, timeoutMs);
    return;
  }
  WaitSet set;
  set.line = &port;
  set.outputLevel = level;
  set.keyboard = Keyboard();
  set.timeoutMs = std::max<int64_t>(timeoutMs, 0);
  waiter->Wait(set);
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
  waiter->Wait(set);
  if (port.CharReady()) return port.GetChar();
  // No byte: the time is up, or a key, a monitor or a signal came; the
  // owner looks at the time (a sender at its abort test too), and waits again.
  if (PendingSignal() == DoorSignal::kHangUp || !port.CarrierDetect()) return kReadLineGone;
  return kReadTimeout;
}

}  // namespace tarnell
