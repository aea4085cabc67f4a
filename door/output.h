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
// SendRaw without the marker: the text is sent as it stands.
void SendAnsi(Door& door, std::string_view text);

// The ANSI colour sequence for a PC attribute: ESC [ fg ; bg m.
std::string AnsiColour(uint8_t attr);

// Puts all of `bytes` to the line, waiting for room as needed (DrainOutput).
// Nothing in local mode.
void PutAll(Door& door, std::string_view bytes);
// Waits while 512 or more bytes are pending on the line.
void WaitOutputRoom(Door& door);
// The one wait for the line to take the door's output: returns once no more
// than `level` bytes are pending (at once in local mode). A caller who stops
// reading must not hold the node, so the wait watches the call as the key
// wait does: a lost carrier, the time used up, the sysop's F7, F8 and F10
// (other local keys are held for the next key read), and the inactivity
// limit, counted from the last time the output moved, all act as they would
// at a prompt. A peer that vanished without closing is found the same way.
// Within the watch itself (the warning, the end of the call) it does not
// wait: such text takes what room there is.
void DrainOutput(Door& door, size_t level);

}  // namespace tarnell
