// Filling the call record: the node directory, the BBS's DOOR.SYS, or the
// fixed defaults of a local test call.
#pragma once

#include <string>

#include "door/door.h"

namespace tarnell {

// When DOOR.SYS (any case) lies in the current directory: that directory is
// the node directory, and the door moves into its own directory (where its
// program path lies, as started: symbolic links are not followed, so a link
// to the binary in a door directory makes that the door's directory).
void LocateNodeDirectory(Door& door);
// Fills CallInfo, ansiEnabled and localMode from nodeWorkPath + DOOR.SYS, or
// ends the door (code 0 when it is missing, 106 for a malformed number).
void ReadDoorSys(Door& door);
void ApplyLocalDefaults(Door& door);

// The door's own path as the system started it: argv0 made absolute against
// the start directory, or found through PATH for a bare name.
std::string ResolveProgramPath(const std::string& argv0, const std::string& startDirectory,
                               const char* pathVariable);

}  // namespace tarnell
