#include "door/caller_terminal.h"

#include <array>

#include "door/caller_port.h"
#include "door/cursor_probe.h"
#include "support/text.h"

namespace tarnell {
namespace {

// The names BBS terminal programs give, which show the PC's glyphs.
constexpr std::array<std::string_view, 6> kCp437Names = {"syncterm", "ansi-bbs", "ansi",
                                                         "pcansi",   "cterm",    "netrunner"};
// Parts of the names terminals on Linux and macOS give; all decode UTF-8.
constexpr std::array<std::string_view, 11> kUtf8Names = {"xterm",  "utf-8", "utf8", "linux",
                                                         "screen", "tmux",  "rxvt", "alacritty",
                                                         "kitty",  "foot",  "vt220"};

std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::optional<bool> Utf8ForTerminalType(std::string_view name) {
  std::string n = Lower(name);
  // The BBS names first: "ansi" inside a name such as "xterm-ansi" is rarer
  // than a BBS program's name with a version after it.
  for (std::string_view cp437 : kCp437Names)
    if (n.find(cp437) != std::string::npos) return false;
  for (std::string_view utf8 : kUtf8Names)
    if (n.find(utf8) != std::string::npos) return true;
  return std::nullopt;
}

std::optional<bool> ForcedUtf8(const char* setting) {
  if (!setting || !*setting || UpperCaseText(setting) == "AUTO") return std::nullopt;
  return Utf8Wanted(setting);
}

std::optional<TerminalChoice> ChooseCallerTerminal(Port& line, Clock& clock, const CallInfo& call,
                                                   const char* forced, LineWaits* waits) {
  if (std::optional<bool> f = ForcedUtf8(forced)) return TerminalChoice{*f, "TARNELL_UTF8", {}};
  if (call.encodingGiven) return TerminalChoice{call.utf8, "BBSDEV.DRP", {}};
  // The probe goes out at once, beside the telnet client's answer with its
  // terminal type: a client that speaks telnet has answered the opening
  // requests before it reads the probe, so the wait ends with both.
  std::optional<ProbeResult> probe = RunCursorProbe(
      line, clock, [&line] { return line.TerminalTypeAwaited(); }, waits);
  if (!probe) return std::nullopt;
  std::string type = line.TerminalType();
  if (std::optional<bool> byType = Utf8ForTerminalType(type))
    return TerminalChoice{*byType, "terminal type " + type, std::move(probe->typed)};
  return TerminalChoice{probe->utf8, probe->answered ? "cursor report" : "no cursor report",
                        std::move(probe->typed)};
}

std::string TerminalChoiceLine(const TerminalChoice& choice) {
  return std::string("caller's terminal: ") + (choice.utf8 ? "UTF-8" : "code page 437") + " (" +
         choice.reason + ")";
}

}  // namespace tarnell
