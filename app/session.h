// The news door's whole state for one call: the door library's context and
// what the newspaper adds to it. main owns one and passes it down.
#pragma once

#include <string>

#include "door/door.h"

namespace quillan {

struct Session {
  explicit Session(const tarnell::Platform& platform) : door(platform) {}
  tarnell::Door door;
  // Line 2 of QUILLAN.CFG; kept, nothing else uses it.
  std::string configPath;
};

}  // namespace quillan
