// QUILLAN.CFG: line 1 the flow-control mode, line 2 a directory path.
#pragma once

#include <string>

#include "door/door.h"
#include "door/text_file.h"

namespace quillan {

// What QUILLAN.CFG says, as the door takes it.
struct Configuration {
  bool wellFormed = true;       // false: line 1 is no number (the door ends, 106)
  bool numberGiven = false;     // false: the file holds no number at all
  int32_t numberRead = 0;       // the number as written, before it is taken as a mode
  uint8_t flowControlMode = 0;  // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
  std::string path;             // line 2, ending in "/"
  std::string problem;          // when not well formed: the line and the text
};
// Reads an open QUILLAN.CFG; a value out of 1-3 is 0, no flow control.
Configuration ParseConfiguration(tarnell::TextFile& file);

// Reads QUILLAN.CFG from the current directory into flowControlMode and the
// returned path (ending in "/"). A missing file gives RTS/CTS and "";
// a malformed number ends the door with code 106.
std::string ReadConfiguration(tarnell::Door& door);

}  // namespace quillan
