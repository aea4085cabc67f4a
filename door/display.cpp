#include "door/display.h"

#include "door/input.h"
#include "door/output.h"
#include "door/text_file.h"
#include "support/files.h"
#include "support/text.h"

namespace tarnell {

void ShowDisplayFile(Door& door, const std::string& name, int mode) {
  door.term.displayMissing = 0;
  std::string ext;
  std::string base = Cut(name, 79);
  if (mode == 2 && base.find('.') == std::string::npos) {
    if (door.term.ansiEnabled && FileExists(FindFile("", base + ".SCR"))) {
      ext = ".SCR";
      mode = 0;
    } else {
      ext = ".BBS";
      mode = 1;
    }
  }
  int err = 0;
  auto file = TextFile::Open(FindFile("", base + ext), err);
  if (!file) {
    door.term.displayMissing = 100;
    return;
  }
  while (!file->Eof() && !door.term.outputStopped) {
    std::string line = file->ReadLine(255);
    if (mode == 0)
      SendRaw(door, line);
    else
      SendCoded(door, line);
    if (!file->Eof() && !door.term.outputStopped) {
      if (!door.term.infoScreenShown) door.screen().Write("\r\n");
      PutAll(door, "\n\r");
    }
  }
}

void ShowTextFile(Door& door, const std::string& name, bool coded, bool waitAtEnd) {
  door.term.displayMissing = 0;
  int err = 0;
  auto file = TextFile::Open(FindFile("", Cut(name, 67)), err);
  if (!file) {
    door.term.displayMissing = 100;
    return;
  }
  SendCoded(door, "@N@N");
  while (!file->Eof()) {
    door.term.promptActive = true;
    std::string line = file->ReadLine(255);
    if (coded)
      SendCoded(door, line);
    else
      SendPlain(door, line);
    SendCoded(door, "@N");
  }
  if (waitAtEnd) PressEnter(door);
}

void PressEnter(Door& door) {
  door.term.promptActive = true;
  SendCoded(door, "@N@0E@Press [@0F@ENTER@0E@] to continue? ");
  while (GetKey(door, false) != '\r') {
  }
  SendCoded(door, "@N");
}

int MacroPausePrompt(Door& door, bool erase) {
  (void)erase;
  door.term.promptActive = true;
  return 0;
}

}  // namespace tarnell
