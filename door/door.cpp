#include "door/door.h"

#include "door/monitor_server.h"

namespace tarnell {

void PresentLocal(Door& door) {
  if (door.io.presenter) door.io.presenter->Present(door.screen());
  if (door.io.monitor) door.io.monitor->Present();
}

bool LocalScreenWatched(Door& door) {
  return door.io.presenter && door.io.presenter->Watched();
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
