// Showing text files to the caller: paged text files with the "-Pause-"
// prompt, prepared display screens in one go (ANSI or @-code), and the small
// prompts that go with them.
#pragma once

#include <string>

#include "door/door.h"

namespace tarnell {

// Pages a text file, 22 lines at a time. With coded, lines are @-code text.
void ShowTextFile(Door& door, const std::string& name, bool coded, bool waitAtEnd);
// mode 0: each line raw (ANSI); 1: @-code; 2: name.SCR raw when the caller
// has colour and it exists, otherwise name.BBS as @-code text.
void ShowDisplayFile(Door& door, const std::string& name, int mode);
// "Press [ENTER] to continue? " and a wait for Enter.
void PressEnter(Door& door);
// The prompt of the @PAUSE@ macro: 0 continue, 1 stop, 2 non-stop.
int MacroPausePrompt(Door& door, bool erase);

}  // namespace tarnell
