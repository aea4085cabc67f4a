// Running an outside program (the archiver) while the caller stays on line.
// The program is started directly with its argument vector (argv[0] is the
// program, a bare name looked up in PATH): no shell reads it, so nothing in
// a path or a file name needs quoting or can become a command. The caller
// sees nothing of it and it never touches the caller's line. While it runs the door keeps watching
// the line and the call timer: a hang-up, the end of the caller's time or a request to end the door
// ends the program (SIGTERM, then SIGKILL after five seconds) and, once it is gone, the door ends
// as the carrier check and the watchdog decide.
//
// RunCommandFullScreen is what the door uses once the call is up: around the
// program it puts the cursor to the normal shape, sets the line aside, saves
// and clears the local screen, and afterwards puts all of it back and
// refreshes the time display. RunCommandPlain is the same without the
// screen, cursor and line steps. Both give 0 when the program ran (its own
// exit code is not judged here) or the DOS error number of the failed start
// (2 when the program cannot be found, also for an empty command).
#pragma once

#include <string>

#include "door/door.h"
#include "support/child_process.h"

namespace tarnell {

constexpr int64_t kChildEndGraceMs = 5000;

int RunCommandPlain(Door& door, const CommandLine& command, ChildProcess& child);
int RunCommandPlain(Door& door, const CommandLine& command);
int RunCommandFullScreen(Door& door, const CommandLine& command, ChildProcess& child);
int RunCommandFullScreen(Door& door, const CommandLine& command);

}  // namespace tarnell
