// The sysop's chat: both keyboards write to one shared line that both screens
// show, the sysop in white and the caller in light cyan, with a simple word
// wrap at the end of the line. The watchdog keeps running.
#pragma once

#include "door/door.h"

namespace tarnell {

// Runs from F6 until F6 again (F10 ends the door at once). After "Chat Mode
// now off." the prompt that was waiting is drawn again, as the cursor's row
// showed it when the chat began, with the cursor where it stood.
void SysopChat(Door& door);

}  // namespace tarnell
