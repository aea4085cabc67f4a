// The exception that ends the door: thrown where an end is decided, caught in
// main, which then runs the exit handlers and exits with the code.
#pragma once

namespace tarnell {

struct DoorExit {
  int code = 0;
};

[[noreturn]] inline void EndDoor(int code) {
  throw DoorExit{code};
}

}  // namespace tarnell
