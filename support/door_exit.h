// The exception that ends the door: thrown where an end is decided, caught in
// main, which then runs the exit handlers and exits with the code.
#pragma once

#include <string>
#include <utility>

namespace tarnell {

struct DoorExit {
  int code = 0;
  // Why the call ended, one sentence for the sysop's monitors and last
  // words; empty when the place that ends it does not say.
  std::string reason;
};

[[noreturn]] inline void EndDoor(int code, std::string reason = {}) {
  throw DoorExit{code, std::move(reason)};
}

}  // namespace tarnell
