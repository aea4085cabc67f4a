// `quillan monitor`: the sysop's view of doors that run headless.
//
// Without a node it lists the doors of this user that are running (node,
// caller, time left, what the call is doing). With one ("3", or
// "local-PID" for a local call as the listing shows it) it attaches to that
// door in the terminal it was started in: the door's 80 x 25 screen drawn by
// the same presenter the local terminal uses, and the keys sent to the door
// as the sysop's local keys. Ctrl-] detaches and leaves the call alone; when
// the call ends the monitor says why and exits 0.
#pragma once

#include <string>
#include <vector>

namespace quillan {

// args[0] is "monitor". Returns the exit code.
int RunMonitorCommand(const std::vector<std::string>& args);

}  // namespace quillan
