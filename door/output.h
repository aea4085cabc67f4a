// Everything the door shows goes out here, to the caller's line and to the
// sysop's local screen at once. SendCoded speaks the door's @-code colour
// language, which becomes ANSI for the caller and attributes locally.
#pragma once

#include <string>
#include <string_view>

#include "door/door.h"
#include "door/watchdog.h"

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
// Waits (CallWait::ForOutputRoom) until no more than `level` bytes are
// pending on the line; at once in local mode. A caller who stops reading
// must not hold the node, so this wait watches the call as the key wait
// does: a lost carrier, the time used up, the sysop's F7, F8 and F10 (other
// local keys are held for the next key read), and the inactivity limit,
// counted from the last time the output moved, all act as they would at a
// prompt. A peer that vanished without closing is found the same way. What
// the watch has to say here (the warning, the end of the call) takes what
// room there is on the line and does not wait for more.
void DrainOutput(Door& door, size_t level);

// Waits ms (a CallWait::ForPause) with the local screen shown first, so the
// sysop sees what is waited on. A hang-up, or a request to end, ends it at
// once, so no pause keeps a gone caller's node; the end of the door is left
// to the next look at the line. The sysop's F10 ends the call from here as
// from a prompt.
void Pause(Door& door, int64_t ms);

// Acts on what the watchdog found due: the warning; the expiry text (the
// warning first if it never came) and the end; for a gone line the end
// ("No Carrier.", or a request to end). Sent as ordinary output.
void HeedWatch(Door& door, Due due);
// The sysop's F10 at a prompt: the closing words with the product's name,
// and the end of the call. The words take what room the line has: a caller
// who reads nothing is offered them, and the call does not wait for more.
[[noreturn]] void SysopForcedExit(Door& door);
// No key for four minutes: the inactivity text, and the end (why: for the
// sysop's record).
[[noreturn]] void InactivityExit(Door& door, std::string why);

// The main menu's colour switch: with colour on, the caller's terminal is
// first left in light grey; then colour is flipped.
void ToggleColour(Door& door);

}  // namespace tarnell
