// QUILLAN.CFG: line 1 the flow-control mode, line 2 a directory path.
#pragma once

#include <string>

#include "door/door.h"

namespace quillan {

// Reads QUILLAN.CFG from the current directory into flowControlMode and the
// returned path (ending in "/"). A missing file gives RTS/CTS and "";
// a malformed number ends the door with code 106.
std::string ReadConfiguration(tarnell::Door& door);

}  // namespace quillan
