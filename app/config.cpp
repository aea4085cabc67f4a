/*
 * Turns QUILLAN.CFG into a flow-control mode and a path. ParseConfiguration only reports a bad
 * number in its result, so the issue check can use it as well; ReadConfiguration opens the file
 * and ends the door on such a result.
 */
#include "app/config.h"

#include <cerrno>

#include "door/text_file.h"
#include "support/dos_error.h"
#include "support/files.h"
#include "support/text.h"

namespace quillan {

Configuration ParseConfiguration(tarnell::TextFile& file) {
  Configuration c;
  int32_t mode = 0;
  if (auto token = file.ReadNumberToken()) {
    if (!tarnell::IsWellFormedNumber(*token)) {
      c.wellFormed = false;
      c.problem = tarnell::BadNumberText("QUILLAN.CFG", file, *token);
      return c;
    }
    mode = tarnell::TextToNumber(*token);
    c.numberGiven = true;
    c.numberRead = mode;
  }
  // Only the low byte counts: 258 gives mode 2, while 256 and -1 give 0.
  auto low = static_cast<uint8_t>(mode & 0xFF);
  c.flowControlMode = low >= 1 && low <= 3 ? low : 0;
  c.path = file.ReadLine(255);
  if (c.path.empty() || c.path.back() != '/') c.path += '/';
  return c;
}

std::string ReadConfiguration(tarnell::Door& door) {
  std::string path = tarnell::FindFile("", "QUILLAN.CFG");
  auto file = tarnell::TextFile::Open(path, door.files(), tarnell::kDropFileLimit);
  if (!file) {
    int err = file.error();
    // Running out of descriptors says nothing about the file, so it must not pass for a missing
    // one.
    if (err == EMFILE || err == ENFILE) tarnell::EndWithFileError(path, err);
    if (err == EFBIG) {
      std::string problem = path + ": is larger than 64 KiB, no QUILLAN.CFG";
      tarnell::SysopLine(door, problem);
      tarnell::EndDoor(tarnell::kExitBadNumber, problem + ".");
    }
    door.call.flowControlMode = 2;
    return "";
  }
  Configuration c = ParseConfiguration(*file);
  if (!c.wellFormed) tarnell::EndDoor(tarnell::kExitBadNumber, c.problem);
  door.call.flowControlMode = c.flowControlMode;
  return c.path;
}

}  // namespace quillan
