// The macro list is a plain name/value list in the order the names were
// first entered. ExpandMacros walks it once per line and replaces the first
// occurrence of each name (names are matched exactly, case and all), so a
// value may itself hold a name further down the list and be filled in turn.
// Two names are special: @PAUSE@ shows the pause prompt where it stands, and
// @MUSTSEND@ (not in the list; SendRaw removes it) keeps a line alive after
// the caller stopped the output.
#include "door/macros.h"

#include "door/display.h"
#include "support/clock_text.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr size_t kNameMax = 12;
constexpr size_t kValueMax = 30;
constexpr size_t kLineMax = 255;
constexpr std::string_view kPause = "@PAUSE@";
constexpr std::string_view kMustSend = "@MUSTSEND@";

int64_t MinutesLeft(Door& door) {
  return SecondsLeft(door.clock(), door.watch.callTimer) / 60;
}

}  // namespace

void SetMacro(Door& door, std::string_view name, std::string_view value) {
  // Names are stored cut, so the lookup compares the cut name: entering the
  // same long name twice replaces its value instead of growing the list.
  std::string key = Cut(name, kNameMax);
  for (MacroEntry& m : door.macros) {
    if (m.name == key) {
      m.value = Cut(value, kValueMax);
      return;
    }
  }
  door.macros.push_back({std::move(key), Cut(value, kValueMax)});
}

void SetStaticMacros(Door& door) {
  const CallInfo& c = door.call;
  SetMacro(door, "@USER@", c.userName);
  // A name without a blank has no first name of its own.
  size_t blank = c.userName.find(' ');
  SetMacro(door, "@FIRST@",
           blank == std::string::npos ? std::string() : c.userName.substr(0, blank));
  SetMacro(door, "@NODE@", NumberText(c.nodeNumber));
  SetMacro(door, "@SEC@", Cut(c.securityText, 10));
  SetMacro(door, "@FROM@", c.location);
  SetMacro(door, "@VER@", PadRight(door.term.versionText, ' ', 5));
  SetMacro(door, "@BBS@", c.bbsName);
  SetMacro(door, "@MAXDL@", NumberText(c.dailyFileLimit));
  SetMacro(door, "@MAXDK@", NumberText(c.dailyKLimit));
  SetMacro(door, kPause, "");
}

void RefreshMacros(Door& door) {
  const CallInfo& c = door.call;
  int64_t left = MinutesLeft(door);
  // Minutes on line follow the minutes left, so the sysop's F7/F8 move them.
  SetMacro(door, "@TIMEON@", NumberText(int64_t{c.minutesBeforeDoor} + c.timeLimitMinutes - left));
  SetMacro(door, "@LEFT@", NumberText(left));
  SetMacro(door, "@TIME@", ClockTimeText(ClockSeconds(door.clock())));
  SetMacro(door, "@DATE@", DateText(door.clock()));
  SetMacro(door, "@UPK@", NumberText(c.uploadK));
  SetMacro(door, "@UPS@", NumberText(c.totalUploads));
  SetMacro(door, "@DOWNK@", NumberText(c.downloadK));
  SetMacro(door, "@DOWNS@", NumberText(c.totalDownloads));
}

void ExpandMacros(Door& door, std::string& line) {
  // Ordinary text costs one search.
  if (line.find('@') == std::string::npos) return;
  if (door.term.outputStopped) {
    // The caller stopped the output: only a line marked to be sent anyway
    // survives (SendRaw removes the marker); the rest is dropped, codes and
    // all, so the display ends quickly.
    if (line.find(kMustSend) == std::string::npos) line.clear();
    return;
  }
  // The prompt may stop the output; the walk goes on over the same list.
  for (size_t i = 0; i < door.macros.size(); ++i) {
    const std::string name = door.macros[i].name;
    size_t at = line.find(name);
    if (name.empty() || at == std::string::npos) continue;
    line.erase(at, name.size());
    if (name == kPause) {
      if (MacroPausePrompt(door, true) == PauseAnswer::kStop) door.term.outputStopped = true;
    } else {
      line.insert(at, door.macros[i].value);
      if (line.size() > kLineMax) line.resize(kLineMax);
    }
  }
}

}  // namespace tarnell
