// Macros in displayed files: words in "@" brackets such as @USER@ or @LEFT@,
// replaced line by line as a file is shown, by facts about the call. @PAUSE@
// stops the display with a prompt; @MUSTSEND@ marks a line still sent after
// the caller stopped the output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"

namespace tarnell {

// The marker of a line (or of its part) sent even while output is cut short.
inline constexpr std::string_view kMustSend = "@MUSTSEND@";

// Replaces the value of the macro `name`, or appends a new one.
void SetMacro(Door& door, std::string_view name, std::string_view value);
// @USER@ ... @PAUSE@: the values that do not change during the call.
void SetStaticMacros(Door& door);
// @TIMEON@ ... @DOWNS@: recomputed at the start of every file display.
void RefreshMacros(Door& door);
// A displayed line with its macros filled in. The values are facts about the
// call, some of them chosen by the caller at the BBS (the name), so they are
// text as they stand: `literal` marks their bytes, which never start an
// @-code, a macro or the @MUSTSEND@ marker.
struct ExpandedLine {
  std::string text;
  std::vector<bool> literal;  // one per byte of text
  // The line's own text held @PAUSE@ (taken out): the display shows its
  // prompt before the line (LineToShow, door/display.h).
  bool pause = false;

  // The first `word` that lies wholly in the line's own (not literal) text.
  size_t FindOwn(std::string_view word, size_t from = 0) const;
  void Erase(size_t at, size_t n);
};
// Replaces the macros in one line (at most 255 characters) before it is
// shown, in the flow the display is in: while the output is cut short only a
// line with the @MUSTSEND@ marker, or without an "@", is kept, as it stands.
// It sends nothing: a @PAUSE@ is only marked.
ExpandedLine ExpandMacros(Door& door, std::string_view line, Flow flow);

}  // namespace tarnell
