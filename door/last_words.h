// What the door leaves on standard error for the sysop, when standard error
// is somewhere else than the caller's line (a BBS's log, the sysop's own
// terminal): one line of last words after the terminals are put back (why
// the door ended, and for an error the file, the device or the system's
// error text), and, where standard error is no terminal either, each line
// meant for the sysop alone. Every line starts "quillan: node N: ".
#pragma once

#include <string>
#include <string_view>

#include "door/door.h"

namespace tarnell {

// "node N: ", or "" while no drop file has named a node (and for node 0).
std::string NodePrefix(const Door& door);
// "quillan: node N: " (without the node while no drop file has named it).
std::string StderrPrefix(const Door& door);
// Why the door ended, and the exit code.
std::string LastWordsText(const DoorExit& end);
// The last words: the prefix, why the door ended, and the exit code.
std::string LastWordsLine(const Door& door, const DoorExit& end);
// Whether descriptor fd is the caller's line: the line's descriptor once it
// is open (lineFd >= 0), else the line the door would open (the device that
// TARNELL_LINE names, or standard input).
bool IsCallersLine(int fd, int lineFd);
// Writes one line (a new line is added) on the descriptor, whole.
void WriteLine(int fd, std::string_view line);

}  // namespace tarnell
