// The macro list is a plain name/value list in the order the names were
// first entered. ExpandMacros walks it once per line and replaces the first
// occurrence of each name (names are matched exactly, case and all) in the
// line's own text. A value is text: a name, an @-code or the marker inside
// it (a caller may call himself "@LEFT@" or "@C") is shown as it stands.
// Two names are special: @PAUSE@ is taken out and marks the line for the
// display's pause prompt, and @MUSTSEND@ (not in the list; SendRaw removes
// it) keeps a line alive after the caller stopped the output.
#include "door/macros.h"

#include <algorithm>

#include "support/clock_text.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr size_t kNameMax = 12;
constexpr size_t kValueMax = 30;
constexpr size_t kLineMax = 255;
constexpr std::string_view kPause = "@PAUSE@";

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
  // The name up to its first blank; a one-word name (most boards give their
  // callers an alias) is its own first name.
  SetMacro(door, "@FIRST@", c.userName.substr(0, c.userName.find(' ')));
  SetMacro(door, "@NODE@", NumberText(c.nodeNumber));
  SetMacro(door, "@SEC@", Cut(c.securityText, 10));
  SetMacro(door, "@FROM@", c.location);
  SetMacro(door, "@VER@", PadRight(door.program.version, ' ', 5));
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

size_t ExpandedLine::FindOwn(std::string_view word, size_t from) const {
  for (size_t at = text.find(word, from); at != std::string::npos; at = text.find(word, at + 1)) {
    auto first = literal.begin() + static_cast<std::ptrdiff_t>(at);
    if (std::find(first, first + static_cast<std::ptrdiff_t>(word.size()), true) ==
        first + static_cast<std::ptrdiff_t>(word.size()))
      return at;
  }
  return std::string::npos;
}

void ExpandedLine::Erase(size_t at, size_t n) {
  text.erase(at, n);
  auto first = literal.begin() + static_cast<std::ptrdiff_t>(at);
  literal.erase(first, first + static_cast<std::ptrdiff_t>(n));
}

ExpandedLine ExpandMacros(Door& door, std::string_view input, Flow flow) {
  ExpandedLine line{std::string(input), std::vector<bool>(input.size(), false)};
  // Ordinary text costs one search.
  if (input.find('@') == std::string::npos) return line;
  if (flow == Flow::kCutShort) {
    // The caller stopped the output: only a line marked to be sent anyway
    // survives (SendRaw removes the marker); the rest is dropped, codes and
    // all, so the display ends quickly.
    if (input.find(kMustSend) == std::string::npos) line = {};
    return line;
  }
  // A name is looked for only in the file's own text, never inside a value
  // put in before it.
  for (size_t i = 0; i < door.macros.size(); ++i) {
    const std::string name = door.macros[i].name;
    size_t at = name.empty() ? std::string::npos : line.FindOwn(name);
    if (at == std::string::npos) continue;
    line.Erase(at, name.size());
    if (name == kPause) {
      line.pause = true;
    } else {
      const std::string& value = door.macros[i].value;
      line.text.insert(at, value);
      line.literal.insert(line.literal.begin() + static_cast<std::ptrdiff_t>(at), value.size(),
                          true);
      if (line.text.size() > kLineMax) {
        line.text.resize(kLineMax);
        line.literal.resize(kLineMax);
      }
    }
  }
  return line;
}

}  // namespace tarnell
