#include "app/config.h"

#include "door/text_file.h"
#include "support/files.h"
#include "support/text.h"

namespace quillan {

std::string ReadConfiguration(tarnell::Door& door) {
  int err = 0;
  auto file = tarnell::TextFile::Open(tarnell::FindFile("", "QUILLAN.CFG"), err, door.files());
  if (!file) {
    door.call.flowControlMode = 2;
    return "";
  }
  int32_t mode = 0;
  if (auto token = file->ReadNumberToken()) {
    if (!tarnell::IsWellFormedNumber(*token))
      tarnell::EndDoor(tarnell::kExitBadNumber,
                       tarnell::BadNumberText("QUILLAN.CFG", *file, *token));
    mode = tarnell::TextToNumber(*token);
  }
  auto low = static_cast<uint8_t>(mode & 0xFF);
  door.call.flowControlMode = low >= 1 && low <= 3 ? low : 0;
  std::string path = tarnell::Cut(file->ReadLine(67), 67);
  if (path.empty() || path.back() != '/') path = tarnell::Cut(path + "/", 67);
  return path;
}

}  // namespace quillan
