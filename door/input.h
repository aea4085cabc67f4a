// Keys from both keyboards as one, the line editor and the answer field.
// GetKey waits in the call's one wait (door/call_wait.h), which keeps the
// call under control while no key comes: the watchdog, the carrier, the
// inactivity limit and the sysop's function keys; GetKey acts on what the
// wait found (a warning, the end of the call, the sysop's chat).
#pragma once

#include <cstdint>
#include <string>

#include "door/door.h"
#include "door/keys.h"

namespace tarnell {

// How GetKey gives letters: in capitals (menus, answers), or as typed (the
// line editor).
enum class LetterCase : uint8_t { kCapitals, kAsTyped };

// One key from the caller or the sysop. With echo an ordinary key is shown
// on both screens in white. Letters come in capitals unless asked for as
// typed. The sysop's F6 holds a chat (the wait for the key then
// starts its four minutes afresh), F9 is the information screen, F10 ends
// the call with the closing words; F7 and F8 move the caller's time.
Key GetKey(Door& door, bool echo, LetterCase letters = LetterCase::kCapitals);
// For a display that reads its own keys between lines: takes one key that
// waits on either side without waiting for one, and says whether it was a
// blank. The caller's bytes are taken one at a time: a cursor key's sequence
// is thrown away byte by byte instead of waiting for a key to complete it. A
// local extended key is taken whole. A key read as GetKey's is: output a key
// cut short goes on.
bool BlankWaiting(Door& door);
// The line editor (LineEditor) on both screens: shows `initial` in white,
// edits it (the keys as typed) and returns the line at Enter (which is neither echoed nor
// followed by a new line). maximum 0 means 255.
std::string InputLine(Door& door, std::string_view initial, int maximum);
// With colour, a field of `width` fill characters in yellow brackets with the
// cursor on its first position; in every case promptColumn takes the cursor
// column.
void DrawInputField(Door& door, int width, char fill);

}  // namespace tarnell
