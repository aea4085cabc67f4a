// Everything the door shows goes out here, to the caller's line and to the
// sysop's local screen at once. SendCoded speaks the door's @-code colour
// language, which becomes ANSI for the caller and attributes locally.
#pragma once

#include <string_view>

#include "door/door.h"

namespace tarnell {

// Unchanged to both sides.
void SendPlain(Door& door, std::string_view text);
// @-code text: @XY@ colour, @N new line, @S CR CR, @C clear, @D rubout,
// @B/@F cursor left/right, @V the version; a text that is exactly one BS is a
// rubout.
void SendCoded(Door& door, std::string_view text);
// ANSI text (display screens, input fields): unchanged to the caller, drawn
// locally by the ANSI interpreter. Handles the @MUSTSEND@ marker.
void SendRaw(Door& door, std::string_view text);

// The ANSI colour sequence for a PC attribute: ESC [ fg ; bg m.
std::string AnsiColour(uint8_t attr);

// Puts all of `bytes` to the line, waiting for room as needed (with the
// carrier checked on every turn). Nothing in local mode.
void PutAll(Door& door, std::string_view bytes);
// Waits while 512 or more bytes are pending on the line.
void WaitOutputRoom(Door& door);

}  // namespace tarnell
