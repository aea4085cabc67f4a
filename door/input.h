// Keys from both keyboards as one, the line editor and the answer field.
// While GetKey waits it keeps the call under control: the watchdog, the
// carrier, the inactivity limit and the sysop's function keys all run from
// its loop, which blocks until a key comes or the next of them is due.
#pragma once

#include <cstdint>
#include <string>

#include "door/door.h"
#include "door/keys.h"

namespace tarnell {

constexpr int64_t kInactivitySeconds = 240;

// One key from the caller or the sysop. With echo an ordinary key is shown
// on both screens in white. Letters come in upper case except while
// InputLine runs.
Key GetKey(Door& door, bool echo);
// The line editor (LineEditor) on both screens: shows `initial` in white,
// edits it and returns the line at Enter (which is neither echoed nor
// followed by a new line). maximum 0 means 255.
std::string InputLine(Door& door, std::string_view initial, int maximum);
// With colour, a field of `width` fill characters in yellow brackets with the
// cursor on its first position; in every case promptColumn takes the cursor
// column.
void DrawInputField(Door& door, int width, char fill);

// The sysop's function keys, wherever the door reads keys. F7 and F8 move
// the caller's time by five minutes. At a prompt F6 holds a chat, F9 is the
// information screen and F10 ends the door with the closing words; in chat
// F6 leaves it and F10 ends the door at once. Other scan codes mean nothing.
enum class KeyPlace : uint8_t { kPrompt, kChat };
enum class SysopKeyResult : uint8_t { kNothing, kChatHeld, kLeaveChat };
SysopKeyResult SysopFunctionKey(Door& door, uint8_t scan, KeyPlace place);

}  // namespace tarnell
