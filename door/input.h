// Keys from both keyboards as one, the line editor and the answer field.
// While GetKey waits it keeps the call under control: the watchdog, the
// carrier, the inactivity limit and the sysop's function keys all run from
// its loop, which blocks until a key comes or the next of them is due.
#pragma once

#include <cstdint>
#include <string>

#include "door/door.h"

namespace tarnell {

constexpr int64_t kInactivitySeconds = 240;

// One key from the caller or the sysop. With echo an ordinary key is shown
// on both screens in white. When editAction is not None on return, the key
// was a cursor key.
uint8_t GetKey(Door& door, bool echo);
// The line editor: shows `initial` in white, edits it on both screens and
// returns the line at Enter (which is neither echoed nor followed by a new
// line). maximum 0 means 255.
std::string InputLine(Door& door, std::string_view initial, int maximum);
// With colour, a field of `width` fill characters in yellow brackets with the
// cursor on its first position; in every case promptColumn takes the cursor
// column.
void DrawInputField(Door& door, int width, char fill);

}  // namespace tarnell
