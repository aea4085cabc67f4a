// Filling the call record: the node directory, the BBS's DOOR.SYS, or the
// fixed defaults of a local test call.
#pragma once

#include <string>

#include "door/door.h"

namespace tarnell {

// The node directory, and the move into the door's own directory (where its
// program path lies, as started: symbolic links are not followed, so a link
// to the binary in a door directory makes that the door's directory).
//
// Without a parameter: when DOOR.SYS or DOOR32.SYS (any case) lies in the
// current directory, that directory is the node directory. A parameter (the
// first word of the command line when it is not LOCAL) names the drop file
// or a directory that holds one; its directory is the node directory
// whether or not anything is there (the reader then says what it tried).
// A LOCAL call (local set, no parameter) takes the current directory as its
// node directory and always moves into the door's own directory.
void LocateNodeDirectory(Door& door, std::string_view parameter = {}, bool local = false);
// Reads the call's drop file: the one the command line named, else DOOR.SYS
// and then DOOR32.SYS in nodeWorkPath. A file named DOOR32.SYS (any case) is
// read as one; every other name as DOOR.SYS. Ends the door when none can be
// read (code 0) or a number is malformed (106).
void ReadDropFile(Door& door);
// Fills CallInfo, ansiEnabled and localMode from nodeWorkPath + DOOR.SYS, or
// ends the door (code 0 when it is missing, 106 for a malformed number).
void ReadDoorSys(Door& door);
// The same from a DOOR.SYS at a path of its own.
void ReadDoorSysFile(Door& door, const std::string& path);
// The same from a DOOR32.SYS file (see door32_sys.cpp for its lines).
void ReadDoor32Sys(Door& door, const std::string& path);
// The four lines for a drop file that cannot be read, and the end (code 0);
// a non-empty `tried` (what the command line named) is named for the sysop.
[[noreturn]] void MissingDropFile(Door& door, const std::string& tried);
void ApplyLocalDefaults(Door& door);
// A text field of a drop file as the door keeps it: the caller chose it at
// the BBS, so control codes (below 32, and 127) are removed; code page 437
// letters stay.
std::string DropFileText(std::string_view field);

// The door's own path as the system started it: argv0 made absolute against
// the start directory, or found through PATH for a bare name.
std::string ResolveProgramPath(const std::string& argv0, const std::string& startDirectory,
                               const char* pathVariable);

}  // namespace tarnell
