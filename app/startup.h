// The door's start-up in its fixed order, the answer loop, and the exit
// handler that leaves the local screen clean and closes the line however the
// door ends.
#pragma once

#include <string>
#include <vector>

#include "app/session.h"
#include "support/door_exit.h"

namespace quillan {

// Runs one call from the command line; returns how it ended: the exit code
// and why, for the monitors and the sysop's last words.
tarnell::DoorExit RunQuillan(Session& s, const std::vector<std::string>& args);
void ExitHandler(Session& s);

}  // namespace quillan
