// The exception that ends the door: thrown where an end is decided, caught in
// main, which then runs the exit handlers and exits with the code.
#pragma once

#include <string>
#include <utility>

namespace tarnell {

struct DoorExit {
  int code = 0;
  // Why the door ended, one line for the sysop's last words; empty when the
  // code says it all.
  std::string why;
};

[[noreturn]] inline void EndDoor(int code, std::string why = {}) {
  throw DoorExit{code, std::move(why)};
}

}  // namespace tarnell
