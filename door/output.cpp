// The @-code language and the puts to the line, and the wait for room.
//
// Every sending routine meets a full line in one of two ways (Room): an
// ordinary text waits until the line takes it; what the wait for room itself
// has to send in answer to the watch (a warning, the end of the call) takes
// what room there is and no more, so that no wait for room runs inside one.
#include "door/output.h"

#include <string>

#include "door/call_wait.h"
#include "door/line.h"
#include "door/macros.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr const char* kAnsiForeground[16] = {"0;30", "0;34", "0;32", "0;36", "0;31", "0;35",
                                             "0;33", "0;37", "1;30", "1;34", "1;32", "1;36",
                                             "1;31", "1;35", "1;33", "1;37"};
constexpr const char* kAnsiBackground[8] = {"40", "44", "42", "46", "41", "45", "43", "47"};
constexpr size_t kOutputHighWater = 512;

enum class Room : uint8_t { kWait, kTakeWhatFits };

void Put(Door& door, std::string_view bytes, Room room) {
  if (!door.HasPort()) return;
  while (!bytes.empty()) {
    size_t n = door.port->PutString(bytes);
    bytes.remove_prefix(n);
    if (bytes.empty()) break;
    CheckCarrier(door, true);
    if (n == 0) {
      if (room == Room::kTakeWhatFits) return;
      DrainOutput(door, kOutputHighWater);
    }
  }
}

void AwaitRoom(Door& door, Room room) {
  if (room == Room::kWait) DrainOutput(door, kOutputHighWater - 1);
}

Flow Now(const Door& door) {
  return door.term.outputStopped ? Flow::kCutShort : Flow::kGoesOn;
}

// When a key is waiting on either side during ordinary output, further plain
// text is discarded until the next key read (the key itself stays waiting).
void NoteKeyDuringOutput(Door& door) {
  if (door.term.promptActive) return;
  if ((door.HasPort() && door.port->CharReady()) ||
      (LocalTypingCounts(door) && door.localKeys.KeyPressed()))
    door.term.outputStopped = true;
}

void LocalLeft(Screen& s) {
  if (s.CursorCol() > s.Window().left) s.GotoXY(s.CursorCol() - 1, s.CursorRow());
}

void Rubout(Door& door, Room room) {
  DrawLocally(door, [](Screen& s) {
    LocalLeft(s);
    s.Write(" ");
    LocalLeft(s);
  });
  // A lone BS only moves the cursor on the terminals callers use, so the
  // caller gets BS, blank, BS to see the character go.
  if (door.HasPort()) Put(door, "\b \b", room);
}

void Plain(Door& door, std::string_view text, Room room) {
  CheckCarrier(door, true);
  if (door.term.outputStopped && !door.term.promptActive) return;
  Put(door, text, room);
  DrawLocally(door, [text](Screen& s) { s.Write(text); });
  AwaitRoom(door, room);
  NoteKeyDuringOutput(door);
}

// One @-code after its "@" at text[pos]; returns where the text goes on.
size_t Code(Door& door, std::string& text, size_t pos, Room room) {
  char c = pos < text.size() ? text[pos] : '\0';
  if (c >= '0' && c <= '9') {
    size_t close = text.find('@', pos);
    size_t end = close == std::string::npos ? text.size() : close;
    std::string code = text.substr(pos, std::min<size_t>(end - pos, 2));
    if (door.term.ansiEnabled) {
      auto attr = static_cast<uint8_t>(HexToNumber(code) & 0xFF);
      door.screen().SetAttr(attr);
      Put(door, AnsiColour(attr), room);
    }
    return close == std::string::npos ? text.size() : close + 1;
  }
  switch (c) {
    case 'N':
    case 'S':
      Plain(door, c == 'N' ? "\r\n" : "\r\r", room);
      return pos + 1;
    case 'C':
      // Terminals of the xterm family take a bare form feed for a line
      // feed, so with ANSI the erase-and-home follows it (ECMA-48 8.3.39 ED,
      // 8.3.21 CUP); without, a CR before it at least starts the next line
      // at its left edge. BBS terminals clear on either.
      Put(door, door.term.ansiEnabled ? "\f\x1b[2J\x1b[H" : "\r\f", room);
      DrawLocally(door, [](Screen& s) { s.ClearWindow(); });
      return text.compare(pos + 1, 3, "LS@") == 0 ? pos + 4 : pos + 1;
    case 'D':
      Rubout(door, room);
      return pos + 1;
    case 'B':
    case 'F':
      if (door.term.ansiEnabled) {
        DrawLocally(door, [c](Screen& s) {
          if (c == 'B')
            LocalLeft(s);
          else if (s.CursorCol() < s.Window().right)
            s.GotoXY(s.CursorCol() + 1, s.CursorRow());
        });
        Put(door, c == 'B' ? "\x1b[D" : "\x1b[C", room);
      }
      return pos + 1;
    case 'V':
      text.insert(pos + 1, door.program.version);
      return pos + 1;
    default:
      // Not a code: the "@" is shown and what follows is read normally.
      Plain(door, "@", room);
      return pos;
  }
}

void Coded(Door& door, std::string_view input, Room room) {
  if (input == "\b") {
    Rubout(door, room);
    return;
  }
  std::string text(input);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find('@', pos);
    if (at == std::string::npos) at = text.size();
    if (at > pos) Plain(door, std::string_view(text).substr(pos, at - pos), room);
    pos = at;
    if (pos >= text.size()) break;
    pos = Code(door, text, pos + 1, room);
  }
  AwaitRoom(door, room);
}

void Heed(Door& door, Due due, Room room) {
  WatchState& w = door.watch;
  switch (due) {
    case Due::kNothing:
      return;
    case Due::kWarn:
      w.warned = true;
      Coded(door, kTimeWarningText, room);
      return;
    case Due::kExpire:
      if (!w.warned) {
        w.warned = true;
        Coded(door, kTimeWarningText, room);
      }
      // Once: the text may itself wait for the line, and that wait watches
      // the time too.
      if (!w.expired) {
        w.expired = true;
        Coded(door, kTimeExpiredText, room);
      }
      EndDoor(0, "Time Limit Expired.");
    case Due::kHangUp:
      CheckCarrier(door, true);
      return;
  }
}

[[noreturn]] void ForcedExit(Door& door, Room room) {
  // The goodbye ends its line, so the caller's terminal does not glue
  // whatever comes next (the BBS's own screen) to it. It goes out whole
  // even when a key is waiting, as a prompt's text would.
  PromptScope whole(door.term);
  Coded(door, "@N@0E@Thank you for using " + door.program.name + ".@N", room);
  EndDoor(0, "The sysop ended the call (F10).");
}

[[noreturn]] void Inactivity(Door& door, std::string why, Room room) {
  Coded(door, "@N@N@0C@Inactivity for 4 minutes, exiting...@N", room);
  EndDoor(0, std::move(why));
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

Flow PutAll(Door& door, std::string_view bytes) {
  Put(door, bytes, Room::kWait);
  return Now(door);
}

void WaitOutputRoom(Door& door) {
  AwaitRoom(door, Room::kWait);
}

void DrainOutput(Door& door, size_t level) {
  if (!door.HasPort() || door.port->OutputWaiting() <= level) return;
  CallWait wait = CallWait::ForOutputRoom(door, level);
  for (;;) {
    CallEvent e = wait.Next();
    if (e.sysopKey == kScanF10) ForcedExit(door, Room::kTakeWhatFits);
    Heed(door, e.due, Room::kTakeWhatFits);
    if (e.done) return;
    if (e.inactive)
      Inactivity(door, "Inactivity for 4 minutes: the caller's line took no output.",
                 Room::kTakeWhatFits);
  }
}

void HeedWatch(Door& door, Due due) {
  Heed(door, due, Room::kWait);
}

void SysopForcedExit(Door& door) {
  ForcedExit(door, Room::kTakeWhatFits);
}

void Pause(Door& door, int64_t ms) {
  PresentLocal(door);
  CallWait wait = CallWait::ForPause(door, ms);
  for (;;) {
    CallEvent e = wait.Next();
    if (e.sysopKey == kScanF10) ForcedExit(door, Room::kTakeWhatFits);
    if (e.sysopKey == 0) return;
  }
}

void InactivityExit(Door& door, std::string why) {
  Inactivity(door, std::move(why), Room::kWait);
}

Flow SendPlain(Door& door, std::string_view text) {
  Plain(door, text, Room::kWait);
  return Now(door);
}

Flow SendCoded(Door& door, std::string_view text) {
  Coded(door, text, Room::kWait);
  return Now(door);
}

Flow SendRaw(Door& door, std::string_view text) {
  return SendRawMarked(door, text, text.find(kMustSend));
}

Flow SendRawMarked(Door& door, std::string_view input, size_t marker) {
  if (marker == std::string::npos) return SendAnsi(door, input);
  std::string text(input);
  text.erase(marker, kMustSend.size());
  if (door.term.outputStopped) text.erase(0, marker);
  return SendAnsi(door, text);
}

Flow SendAnsi(Door& door, std::string_view text) {
  // The ANSI interpreter draws on the local screen, so it runs only when
  // that is drawn.
  DrawLocally(door, [&door, text](Screen&) {
    door.ansi.AnsiWrite(text, [&door](std::string_view reply) { PutAll(door, reply); });
  });
  CheckCarrier(door, true);
  PutAll(door, text);
  WaitOutputRoom(door);
  NoteKeyDuringOutput(door);
  return Now(door);
}

Flow OutputFlow(const Door& door) {
  return Now(door);
}

void StopOutput(Door& door) {
  door.term.outputStopped = true;
}

void ToggleColour(Door& door) {
  if (door.term.ansiEnabled) SendCoded(door, "@07@");
  door.term.ansiEnabled = !door.term.ansiEnabled;
}

}  // namespace tarnell
