// The exception that ends the door: thrown where an end is decided, caught in
// main, which then runs the exit handlers and exits with the code.
#pragma once

namespace tarnell {

struct DoorExit {
  int code = 0;
  // Why the call ended, in a few words for the sysop's monitors; null when
  // the place that ends it does not say.
  const char* reason = nullptr;
};

[[noreturn]] inline void EndDoor(int code, const char* reason = nullptr) {
  throw DoorExit{code, reason};
}

}  // namespace tarnell
