#include "door/output.h"

#include <string>

#include "door/input.h"
#include "door/line.h"
#include "door/watchdog.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr const char* kAnsiForeground[16] = {"0;30", "0;34", "0;32", "0;36", "0;31", "0;35",
                                             "0;33", "0;37", "1;30", "1;34", "1;32", "1;36",
                                             "1;31", "1;35", "1;33", "1;37"};
constexpr const char* kAnsiBackground[8] = {"40", "44", "42", "46", "41", "45", "43", "47"};
constexpr size_t kOutputHighWater = 512;

// When a key is waiting on either side during ordinary output, further plain
// text is discarded until the next key read (the key itself stays waiting).
void NoteKeyDuringOutput(Door& door) {
  if (door.term.promptActive) return;
  if ((door.HasPort() && door.port->CharReady()) ||
      (!door.term.infoScreenShown && door.keyboard().KeyPressed()))
    door.term.outputStopped = true;
}

void LocalLeft(Door& door) {
  Screen& s = door.screen();
  if (s.CursorCol() > s.Window().left) s.GotoXY(s.CursorCol() - 1, s.CursorRow());
}

void Rubout(Door& door) {
  if (!door.term.infoScreenShown) {
    LocalLeft(door);
    door.screen().Write(" ");
    LocalLeft(door);
  }
  // A lone BS only moves the cursor on the terminals callers use, so the
  // caller gets BS, blank, BS to see the character go.
  if (door.HasPort()) PutAll(door, "\b \b");
}

}  // namespace

std::string AnsiColour(uint8_t attr) {
  std::string s = "\x1b[";
  s += kAnsiForeground[attr & 0x0F];
  s += ';';
  s += kAnsiBackground[(attr >> 4) & 0x07];
  // A PC background of 8-F is a blinking one.
  if (attr & 0x80) s += ";5";
  s += 'm';
  return s;
}

void PutAll(Door& door, std::string_view bytes) {
  if (!door.HasPort()) return;
  while (!bytes.empty()) {
    size_t n = door.port->PutString(bytes);
    bytes.remove_prefix(n);
    if (bytes.empty()) break;
    CheckCarrier(door, true);
    if (n == 0) {
      if (door.watchingOutput) return;  // the watch's own text: no wait within the wait
      DrainOutput(door, kOutputHighWater);
    }
  }
}

void WaitOutputRoom(Door& door) {
  DrainOutput(door, kOutputHighWater - 1);
}

void DrainOutput(Door& door, size_t level) {
  if (!door.HasPort() || door.watchingOutput) return;
  Clock& clock = door.clock();
  size_t last = door.port->OutputWaiting();
  if (last <= level) return;
  ScopedFlag watching(door.watchingOutput, true);
  TickTimer inactivity = StartTimer(clock, kInactivitySeconds);
  for (;;) {
    SysopKeysDuringOutput(door);
    CheckCarrier(door, true);
    TimeWatch(door, false);
    size_t waiting = door.port->OutputWaiting();
    if (waiting <= level) return;
    if (waiting < last) inactivity = StartTimer(clock, kInactivitySeconds);
    last = waiting;
    if (TimerExpired(clock, inactivity))
      InactivityExit(door, "Inactivity for 4 minutes: the caller's line took no output.");
    PresentLocal(door);
    // Until the line takes the bytes or the next thing is due: the time
    // display's next second, the inactivity limit.
    int64_t timeout = std::min(MsUntilSecondsLeftDrops(clock, door.watch.callTimer),
                               MsUntilExpiry(clock, inactivity) + 1);
    door.port->WaitOutput(level, std::max<int64_t>(timeout, 1));
  }
}

void SendPlain(Door& door, std::string_view text) {
  CheckCarrier(door, true);
  if (door.term.outputStopped && !door.term.promptActive) return;
  PutAll(door, text);
  if (!door.term.infoScreenShown) door.screen().Write(text);
  WaitOutputRoom(door);
  NoteKeyDuringOutput(door);
}

void SendCoded(Door& door, std::string_view input) {
  if (input == "\b") {
    Rubout(door);
    return;
  }
  std::string text(input);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find('@', pos);
    if (at == std::string::npos) at = text.size();
    if (at > pos) SendPlain(door, std::string_view(text).substr(pos, at - pos));
    pos = at;
    if (pos >= text.size()) break;
    ++pos;  // the "@"
    char c = pos < text.size() ? text[pos] : '\0';
    if (c >= '0' && c <= '9') {
      size_t close = text.find('@', pos);
      size_t end = close == std::string::npos ? text.size() : close;
      std::string code = text.substr(pos, std::min<size_t>(end - pos, 2));
      pos = close == std::string::npos ? text.size() : close + 1;
      if (door.term.ansiEnabled) {
        auto attr = static_cast<uint8_t>(HexToNumber(code) & 0xFF);
        door.screen().SetAttr(attr);
        PutAll(door, AnsiColour(attr));
      }
    } else if (c == 'N' || c == 'S') {
      ++pos;
      SendPlain(door, c == 'N' ? "\r\n" : "\r\r");
    } else if (c == 'C') {
      ++pos;
      if (text.compare(pos, 3, "LS@") == 0) pos += 3;
      // Terminals of the xterm family take a bare form feed for a line
      // feed, so with ANSI the erase-and-home follows it (ECMA-48 8.3.39 ED,
      // 8.3.21 CUP); BBS terminals clear on either.
      PutAll(door, door.term.ansiEnabled ? "\f\x1b[2J\x1b[H" : "\f");
      if (!door.term.infoScreenShown) door.screen().ClearWindow();
    } else if (c == 'D') {
      ++pos;
      Rubout(door);
    } else if (c == 'B' || c == 'F') {
      ++pos;
      if (door.term.ansiEnabled) {
        if (!door.term.infoScreenShown) {
          Screen& s = door.screen();
          if (c == 'B')
            LocalLeft(door);
          else if (s.CursorCol() < s.Window().right)
            s.GotoXY(s.CursorCol() + 1, s.CursorRow());
        }
        PutAll(door, c == 'B' ? "\x1b[D" : "\x1b[C");
      }
    } else if (c == 'V') {
      ++pos;
      text.insert(pos, door.term.versionText);
    } else {
      // Not a code: the "@" is shown and what follows is read normally.
      SendPlain(door, "@");
    }
  }
  WaitOutputRoom(door);
}

void SendRaw(Door& door, std::string_view input) {
  std::string text(input);
  constexpr std::string_view kMustSend = "@MUSTSEND@";
  if (size_t at = text.find(kMustSend); at != std::string::npos) {
    text.erase(at, kMustSend.size());
    if (door.term.outputStopped) text.erase(0, at);
  }
  SendAnsi(door, text);
}

void SendAnsi(Door& door, std::string_view text) {
  if (!door.term.infoScreenShown) {
    door.ansi.AnsiWrite(text, [&door](std::string_view reply) { PutAll(door, reply); });
  }
  CheckCarrier(door, true);
  PutAll(door, text);
  WaitOutputRoom(door);
  NoteKeyDuringOutput(door);
}

}  // namespace tarnell
