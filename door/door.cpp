#include "door/door.h"

#include "door/monitor_server.h"
#include "support/signals.h"

namespace tarnell {

void PresentLocal(Door& door) {
  if (door.io.presenter) door.io.presenter->Present(door.screen());
  if (door.io.monitor) door.io.monitor->Present();
}

void Pause(Door& door, int64_t ms) {
  PresentLocal(door);
  Clock& clock = door.clock();
  int64_t deadline = clock.MonotonicMs() + ms;
  for (;;) {
    if (PendingSignal() != DoorSignal::kNone) return;
    if (door.HasPort() && !door.port->CarrierDetect()) return;
    int64_t left = deadline - clock.MonotonicMs();
    if (left <= 0) return;
    if (!door.io.waiter) {
      DelayMs(clock, left);
      return;
    }
    // Woken by the line's end: done, whether or not the port has seen it yet.
    if (door.io.waiter->WaitForHangUp(door.HasPort() ? door.port.get() : nullptr, left)) return;
  }
}

bool LocalScreenWatched(Door& door) {
  return door.io.presenter && door.io.presenter->Watched();
}

void SysopPause(Door& door, int64_t ms) {
  if (LocalScreenWatched(door)) {
    PresentLocal(door);
    DelayMs(door.clock(), ms);
  }
}

void SysopLine(Door& door, std::string_view text) {
  door.screen().Write(text);
  door.screen().Write("\r\n");
  if (door.io.sysopLog) door.io.sysopLog(text);
  PresentLocal(door);
}

void OutOfMemoryExit(Door& door) {
  SysopLine(door, "Insufficient memory!!!");
  EndDoor(0, "Insufficient memory!!!");
}

}  // namespace tarnell
