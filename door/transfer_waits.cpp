#include "door/transfer_waits.h"

#include <algorithm>

#include "support/signals.h"

namespace tarnell {

void TransferWaits::ForOutput(Port& port, size_t level, int64_t timeoutMs) {
  Waiter* waiter = door_.platform.waiter;
  if (!waiter) {
    port.WaitOutput(level, timeoutMs);
    return;
  }
  WaitSet set;
  set.line = &port;
  set.outputLevel = level;
  set.keyboard = &door_.localKeys;
  set.timeoutMs = std::max<int64_t>(timeoutMs, 0);
  waiter->Wait(set);
}

int TransferWaits::ForByte(Port& port, int64_t timeoutMs) {
  Waiter* waiter = door_.platform.waiter;
  if (!waiter) return port.ReadByte(timeoutMs);
  if (port.CharReady()) return port.GetChar();
  WaitSet set;
  set.line = &port;
  set.lineInput = true;
  set.keyboard = &door_.localKeys;
  set.timeoutMs = std::max<int64_t>(timeoutMs, 0);
  waiter->Wait(set);
  if (port.CharReady()) return port.GetChar();
  // No byte: the time is up, or a key, a monitor or a signal came; the
  // sender looks at its abort test and the time, and waits again.
  if (PendingSignal() == DoorSignal::kHangUp || !port.CarrierDetect()) return kReadLineGone;
  return kReadTimeout;
}

}  // namespace tarnell
