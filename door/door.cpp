/*
 * Passes the local screen on to the presenter and the monitor, either of which may be absent, and
 * builds the sysop-only messages on that.
 */
#include "door/door.h"

#include "door/monitor_server.h"

namespace tarnell {

void PresentLocal(Door& door) {
  if (door.platform.presenter) door.platform.presenter->Present(door.screen());
  if (door.platform.monitor) door.platform.monitor->Present();
}

// Asks the presenter alone; a monitor without one still gives false.
bool LocalScreenWatched(Door& door) {
  return door.platform.presenter && door.platform.presenter->Watched();
}

void SysopLine(Door& door, std::string_view text) {
  door.screen().Write(text);
  door.screen().Write("\r\n");
  // Calling an empty std::function would throw, so an unset sink is skipped.
  if (door.platform.sysopLog) door.platform.sysopLog(text);
  PresentLocal(door);
}

void OutOfMemoryExit(Door& door) {
  SysopLine(door, "Insufficient memory!!!");
  EndDoor(0, "Insufficient memory!!!");
}

}  // namespace tarnell
