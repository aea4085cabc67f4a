// Which characters the caller's terminal decodes, found out once when the
// line opens and kept for the call. The first that speaks decides:
//   1. the sysop's TARNELL_UTF8, when set: a choice forced for every call;
//   2. the drop file's encoding (BBSDEV.DRP line 12);
//   3. the terminal type a telnet client gives, read as the BBS packages
//      read it (Utf8ForTerminalType);
//   4. the cursor probe (door/cursor_probe.h); a terminal that answers it
//      not at all is a code-page-437 terminal, as BBS terminal programs are.
// The choice comes with its reason for the sysop's record line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "door/call_info.h"
#include "serial/line_waits.h"
#include "serial/port.h"
#include "support/clock.h"

namespace tarnell {

struct TerminalChoice {
  bool utf8 = false;
  std::string reason;  // what decided, for the sysop: "cursor report"
  std::string typed;   // the caller's keys that came during the probe
};

// A telnet terminal type read as BBS packages read it: true for UTF-8
// terminals (xterm, linux, screen, ...), false for the code-page-437 ones
// of the BBS world (syncterm, ansi, ...), nullopt for a name that says
// neither (vt100, dumb).
std::optional<bool> Utf8ForTerminalType(std::string_view name);
// TARNELL_UTF8's value when it forces a choice: on, yes, 1, utf8 or utf-8
// for UTF-8, any other value for code page 437; unset, empty or "auto"
// leaves it to the call.
std::optional<bool> ForcedUtf8(const char* setting);

// Decides on the open line before anything else is sent on it; probes only
// when nothing before the probe decides. Returns nullopt when the line went
// during the probe. The probe blocks in `waits` (null: on the line alone).
std::optional<TerminalChoice> ChooseCallerTerminal(Port& line, Clock& clock, const CallInfo& call,
                                                   const char* forced, LineWaits* waits = nullptr);
// The sysop's line: "caller's terminal: UTF-8 (cursor report)".
std::string TerminalChoiceLine(const TerminalChoice& choice);

}  // namespace tarnell
