// Macros in displayed files: words in "@" brackets such as @USER@ or @LEFT@,
// replaced line by line as a file is shown, by facts about the call. @PAUSE@
// stops the display with a prompt; @MUSTSEND@ marks a line still sent after
// the caller stopped the output.
#pragma once

#include <string>
#include <string_view>

#include "door/door.h"

namespace tarnell {

// Replaces the value of the macro `name`, or appends a new one.
void SetMacro(Door& door, std::string_view name, std::string_view value);
// @USER@ ... @PAUSE@: the values that do not change during the call.
void SetStaticMacros(Door& door);
// @TIMEON@ ... @DOWNS@: recomputed at the start of every file display.
void RefreshMacros(Door& door);
// Replaces the macros in one line (at most 255 characters) before it is shown.
void ExpandMacros(Door& door, std::string& line);

}  // namespace tarnell
