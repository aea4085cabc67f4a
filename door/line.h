// Opening and closing the caller's line, the carrier check, whether closing
// the line hangs up, and the library's start.
#pragma once

#include <functional>

#include "door/door.h"

namespace tarnell {

// Clears the call record and the macro list.
void InitDoorLibrary(Door& door);
// Opens the line (nothing in local mode, but " IM" is appended to the
// version either way). A line that cannot be opened: "Async Status Error= "
// and the kit's status number on the local screen, three seconds, the end
// (code 0).
void OpenLine(Door& door, std::function<void()> infoScreenHook);
void CloseLine(Door& door);
void SetAutoLogoff(Door& door, bool on);
// True in local mode or while the carrier is there. Otherwise false, or, with
// abortIfLost, "No Carrier." for the sysop, a second, and the end (code 0).
// A request to terminate (SIGTERM, SIGINT) also ends the door here.
bool CheckCarrier(Door& door, bool abortIfLost);

}  // namespace tarnell
