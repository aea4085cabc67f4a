// The call's side of the sysop's monitors (door/monitor_server.h): serving
// starts once the node is known, with the status the listing shows taken
// from the call, and every monitor is told why the call ended.
#pragma once

#include <string_view>

#include "door/door.h"

namespace tarnell {

// Starts serving the call's screen; a refusal is one line for the sysop and
// the door goes on without monitors. Nothing without a server.
void StartMonitors(Door& door);
// Tells every monitor why the call ended (see MonitorServer::CallEnded).
void TellMonitorsCallEnded(Door& door, std::string_view reason);

}  // namespace tarnell
