// Ending the door. Every end (Q, time up, inactivity, carrier loss, F10, a
// line that cannot be opened, a missing drop file, a fatal file error) is
// decided on the spot: EndDoor throws DoorExit, which unwinds to the top of
// the call; there the exit handlers run, newest first, and the program exits
// with the code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/door_exit.h"
#include "support/dos_error.h"

namespace tarnell {

// Exit codes besides 0.
constexpr int kExitBadNumber = 106;  // malformed number in QUILLAN.CFG or DOOR.SYS

// The chain of exit handlers. Each library installs its handler at start;
// the application's, installed last, runs first.
class ExitChain {
 public:
  void Install(std::function<void()> handler) { handlers_.push_back(std::move(handler)); }
  // Runs every handler once, newest first; a handler that throws DoorExit or
  // anything else does not stop the others.
  void Run();

 private:
  std::vector<std::function<void()>> handlers_;
};

}  // namespace tarnell
