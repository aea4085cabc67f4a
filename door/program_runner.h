// Running an outside program (the archiver) while the caller stays on line.
// The program is started directly with its argument vector (argv[0] is the
// program, a bare name looked up in PATH): no shell reads it, so nothing in
// a path or a file name needs quoting or can become a command. The caller
// sees nothing of it and it never touches the caller's line. While it runs the door waits in its
// one wait, on the program's end beside the line, the sysop's keys (when the program does not
// have the local terminal), the monitors and the call timer: a hang-up, the end of the caller's
// time, a request to end the door or the sysop's F10 ends the program (SIGTERM, then SIGKILL
// after half a second, so a program that ignores SIGTERM holds no gone caller's node) and, once
// it is gone, the door ends as the carrier check, the watchdog or F10 decide. A program given a
// time limit is ended the same way when it runs past it; its result then says so (timedOut).
//
// RunCommandFullScreen is what the door uses once the call is up: around the
// program it puts the cursor to the normal shape, sets the line aside, saves
// and clears the local screen, and afterwards puts all of it back and
// refreshes the time display. RunCommandPlain is the same without the
// screen, cursor and line steps. Both give the DOS error number of a failed
// start (2 when the program cannot be found, also for an empty command) or
// the program's exit code, which its caller judges.
#pragma once

#include <string>

#include "door/door.h"
#include "support/child_process.h"

namespace tarnell {

constexpr int64_t kChildEndGraceMs = 500;
// No time limit of the program's own (the caller's time still counts).
constexpr int64_t kNoTimeLimit = 0;

ProgramResult RunCommandPlain(Door& door, const CommandLine& command, ChildProcess& child,
                              int64_t limitMs = kNoTimeLimit);
ProgramResult RunCommandPlain(Door& door, const CommandLine& command,
                              int64_t limitMs = kNoTimeLimit);
ProgramResult RunCommandFullScreen(Door& door, const CommandLine& command, ChildProcess& child,
                                   int64_t limitMs = kNoTimeLimit);
ProgramResult RunCommandFullScreen(Door& door, const CommandLine& command,
                                   int64_t limitMs = kNoTimeLimit);

}  // namespace tarnell
