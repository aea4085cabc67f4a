// Showing text files to the caller: paged text files with the "-Pause-"
// prompt, prepared display screens in one go (ANSI or @-code), and the small
// prompts that go with them. Every displayed line has its macros filled in
// first, so a file can stop itself with @PAUSE@.
#pragma once

#include <string>

#include "door/door.h"
#include "door/macros.h"
#include "door/screen_size.h"
#include "door/text_file.h"

namespace tarnell {

// What a display did: showed its file to the end, showed it until a key
// (or Stop at a pause) cut it short, or found it missing or unreadable
// (nothing is shown then).
enum class DisplayResult : uint8_t { kShown, kCutShort, kMissing };

// Pages a text file, 22 screen rows at a time or PageLines() on a bigger
// screen (a line that wraps, or holds
// @N codes, counts every row it takes). With coded, lines are @-code text,
// otherwise they are sent as they stand. A blank typed during a page ends the
// display after the current line; with waitAtEnd the Enter prompt follows,
// unless the caller stopped (kCutShort). Keys typed before the display do
// not cut it short: it reads the keys itself.
DisplayResult ShowTextFile(Door& door, const std::string& name, bool coded, bool waitAtEnd);
// The same for a file already read (the article the reader cut out, shown
// from the descriptor it wrote, never reopened by name).
DisplayResult ShowTextFile(Door& door, TextFile file, bool coded, bool waitAtEnd);
// How a display screen is sent: each line raw (ANSI), as @-code text, or
// name.SCR raw when the caller has colour and it exists, otherwise name.BBS
// as @-code text (a name with its own extension: .SCR raw, else @-code).
enum class DisplayKind : uint8_t { kAnsi, kCoded, kAnsiOrCoded };
// A key pressed
// during the output ends it after the current line (kCutShort); the key is
// not consumed, and the output stays cut short until the next key read, so
// the caller draws its own prompt. Output a key cut short before the call
// shows nothing of the screen (kCutShort too).
[[nodiscard]] DisplayResult ShowDisplayFile(Door& door, const std::string& name, DisplayKind kind);
// One displayed line after its macros. As @-code text: the file's own text
// is read for codes, the macro values go out as plain text. Of an ANSI
// screen: sent as it stands, with the @MUSTSEND@ marker of the file's own
// text taken as SendRaw takes it (a value never holds one). The flow that
// comes back ends the display when a key cut it short.
[[nodiscard]] Flow SendCodedLine(Door& door, const ExpandedLine& line);
[[nodiscard]] Flow SendAnsiLine(Door& door, const ExpandedLine& line);
// The "-Pause-" prompt of a paged display. The caller's answer: S or a blank
// stops (result kStop), N goes on without further pauses (kNonStop), C or
// Enter goes on (kContinue).
enum class PauseAnswer { kContinue, kNonStop, kStop };
PauseAnswer PausePrompt(Door& door);
// "Press [ENTER] to continue? " and a wait for Enter.
void PressEnter(Door& door);
// The prompt of the @PAUSE@ macro: C or Enter continues, S stops, N goes on
// non-stop. With erase the prompt line is blanked afterwards.
PauseAnswer MacroPausePrompt(Door& door, bool erase);
// A file's line as the displays show it: its macros filled in for the flow
// the display is in, and where it held @PAUSE@ the prompt shown first. Stop
// there cuts the output short (the flow that comes back says so), so the
// line is the last one shown.
struct ShownLine {
  ExpandedLine line;
  Flow flow = Flow::kGoesOn;
};
[[nodiscard]] ShownLine LineToShow(Door& door, std::string_view raw, Flow flow);

}  // namespace tarnell
