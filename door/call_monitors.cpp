/*
 * Gives the optional monitor server a live status callback and a socket, and later the reason the
 * call ended.
 */
#include "door/call_monitors.h"

#include <string>

#include "door/monitor_server.h"
#include "door/monitor_socket.h"

namespace tarnell {

void StartMonitors(Door& door) {
  MonitorServer* m = door.platform.monitor;
  if (!m) return;
  // Reads the door through a reference at each call, so the door must outlive this callback.
  m->SetStatusSource([&door] {
    MonitorStatus s;
    s.secondsLeft = SecondsLeft(door.clock(), door.watch.callTimer);
    s.node = door.term.localMode ? "LOCAL" : std::to_string(door.call.nodeNumber);
    s.user = door.call.userName;
    s.activity = door.activity;
    return s;
  });
  // Opened only after the status source is set, so serving never starts without one.
  Result<> serving =
      m->Open(MonitorRuntimeDir(), MonitorSocketName(door.term.localMode, door.call.nodeNumber));
  if (!serving) SysopLine(door, serving.error());
}

void TellMonitorsCallEnded(Door& door, std::string_view reason) {
  if (door.platform.monitor) door.platform.monitor->CallEnded(reason);
}

}  // namespace tarnell
