// Everything the door shows goes out here, to the caller's line and to the
// sysop's local screen at once. SendCoded speaks the door's @-code colour
// language, which becomes ANSI for the caller and attributes locally.
#pragma once

#include <string>
#include <string_view>

#include "door/door.h"
#include "door/watchdog.h"

namespace tarnell {

// Every sending routine returns the Flow as it stands when it returns: cut
// short once a key waits during ordinary output (or the caller chose Stop at
// a pause inside a text), until the next key read. Text sent while a prompt
// is active goes out whole all the same.

// Unchanged to both sides; dropped while the output is cut short.
Flow SendPlain(Door& door, std::string_view text);
// @-code text: @XY@ colour, @N new line, @S CR CR, @C clear, @D rubout,
// @B/@F cursor left/right, @V the version; a text that is exactly one BS is a
// rubout. Its text, @N and @S are dropped while the output is cut short; the
// colour, cursor, clear and rubout codes still go.
Flow SendCoded(Door& door, std::string_view text);
// ANSI text (display screens, input fields): unchanged to the caller, drawn
// locally by the ANSI interpreter. Handles the @MUSTSEND@ marker: it is taken
// out, and while the output is cut short so is everything before it.
Flow SendRaw(Door& door, std::string_view text);
// SendRaw with the marker found by the caller at `marker` (npos: there is
// none), for a text where only some of its bytes can hold one.
Flow SendRawMarked(Door& door, std::string_view text, size_t marker);
// SendRaw without the marker: the text is sent as it stands.
Flow SendAnsi(Door& door, std::string_view text);

// The flow as it stands, for code that must know it before it sends (a
// display that starts after output a key has cut short).
Flow OutputFlow(const Door& door);
// The caller chose Stop at a pause inside a text: the output is cut short as
// by a key, until the next key read.
void StopOutput(Door& door);

// The ANSI colour sequence for a PC attribute: ESC [ fg ; bg m.
std::string AnsiColour(uint8_t attr);

// Puts all of `bytes` to the line, waiting for room as needed (DrainOutput);
// what that wait sends may itself meet a key. Nothing in local mode.
Flow PutAll(Door& door, std::string_view bytes);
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
