#include "door/call_line_waits.h"

#include <algorithm>

#include "door/monitor_server.h"
#include "support/signals.h"

namespace tarnell {

void CallLineWaits::Block(const WaitSet& set) {
  door_.platform.waiter->Wait(set);
  lastLookMs_ = door_.clock().MonotonicMs();
}

void CallLineWaits::Between(Port& port, int64_t nowMs) {
  (void)port;
  Waiter* waiter = door_.platform.waiter;
  if (!waiter || nowMs - lastLookMs_ < MonitorServer::kFrameIntervalMs) return;
  lastLookMs_ = nowMs;
  waiter->Wait(WaitSet{});
}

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
  Block(set);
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
  if (PendingSignal() == DoorSignal::kHangUp || !port.CarrierDetect()) return kReadLineGone;
  return kReadTimeout;
}

}  // namespace tarnell
