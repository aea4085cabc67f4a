#include "door/input.h"

#include <algorithm>

#include "door/chat.h"
#include "door/line.h"
#include "door/output.h"
#include "door/watchdog.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr uint8_t kCtrlY = 25;
constexpr uint8_t kEsc = 27;
// How long the rest of a key sequence (after NUL or ESC) may take to arrive:
// terminals send a sequence in one write, so it is normally there at once.
constexpr int64_t kSequenceWaitMs = 100;

int NextCallerByte(Door& door, int64_t waitMs) {
  if (!door.callerPushback.empty()) {
    int c = static_cast<uint8_t>(door.callerPushback.front());
    door.callerPushback.erase(0, 1);
    return c;
  }
  if (!door.HasPort()) return kReadTimeout;
  return waitMs > 0 ? door.port->ReadByte(waitMs) : door.port->GetChar();
}

bool CallerKeyWaiting(Door& door) {
  return !door.callerPushback.empty() || (door.HasPort() && door.port->CharReady());
}

// The caller's key, or -1 when what came is no key (an unknown sequence).
int ReadCallerKey(Door& door) {
  int c = NextCallerByte(door, 0);
  if (c < 0) return -1;
  if (c == 0) {
    // A NUL prefix: the next byte says which cursor key; the key is a blank.
    int n = NextCallerByte(door, kSequenceWaitMs);
    if (n == 'M') door.term.editAction = EditAction::Right;
    if (n == 'K') door.term.editAction = EditAction::Left;
    return ' ';
  }
  if (c != kEsc) return c;
  // Today's terminals send ESC [ C and ESC [ D for the arrows; a lone ESC
  // stays an ordinary key.
  int n = NextCallerByte(door, kSequenceWaitMs);
  if (n != '[') {
    if (n >= 0) door.callerPushback.insert(door.callerPushback.begin(), static_cast<char>(n));
    return kEsc;
  }
  std::string params;
  int f = NextCallerByte(door, kSequenceWaitMs);
  while (f >= 0x20 && f < 0x40 && params.size() < 16) {
    params.push_back(static_cast<char>(f));
    f = NextCallerByte(door, kSequenceWaitMs);
  }
  if (params.empty() && f == 'C') {
    door.term.editAction = EditAction::Right;
    return ' ';
  }
  if (params.empty() && f == 'D') {
    door.term.editAction = EditAction::Left;
    return ' ';
  }
  return -1;  // another sequence (up, down, function keys): not a key here
}

void InfoScreenKey(Door& door) {
  if (door.term.infoScreenShown) {
    door.term.infoScreenShown = false;
    door.writer.RestoreRegion(true);
    door.screen().ClearWindow();
    SysopLine(door, "Info Screen is now off.");
  } else if (door.term.infoScreenHook) {
    door.term.infoScreenHook();
  }
}

}  // namespace

uint8_t GetKey(Door& door, bool echo) {
  TerminalState& t = door.term;
  t.outputStopped = false;
  t.promptActive = true;
  TickTimer inactivity = StartTimer(door.clock(), kInactivitySeconds);
  t.editAction = EditAction::None;
  int key = -1;
  while (key < 0) {
    bool f9 = false;
    // The caller's key is taken first; a local key pressed at the same time
    // waits for the next read instead of being lost.
    if (CallerKeyWaiting(door)) {
      key = ReadCallerKey(door);
    } else if (door.keyboard().KeyPressed()) {
      uint8_t k = door.keyboard().ReadKey();
      if (k != 0) {
        if (!t.infoScreenShown) key = k;
      } else {
        uint8_t scan = door.keyboard().ReadKey();
        switch (scan) {
          case kScanRight:
            t.editAction = EditAction::Right;
            break;
          case kScanLeft:
            t.editAction = EditAction::Left;
            break;
          case kScanDel:
            t.editAction = EditAction::Delete;
            break;
          case kScanF6:
            SysopChat(door);
            inactivity = StartTimer(door.clock(), kInactivitySeconds);
            break;
          case kScanF7:
            AddFiveMinutes(door);
            break;
          case kScanF8:
            TakeFiveMinutes(door);
            break;
          case kScanF9:
            f9 = true;
            break;
          case kScanF10:
            SendCoded(door, "@N@0E@Thank you for using " + t.programName + ".");
            EndDoor(0, "The sysop ended the call (F10).");
          default:
            break;
        }
        if (t.editAction != EditAction::None)
          key = scan == kScanRight ? 'M' : scan == kScanLeft ? 'K' : 'S';
      }
    }
    if (f9) InfoScreenKey(door);
    if (TimerExpired(door.clock(), inactivity)) {
      SendCoded(door, "@N@N@0C@Inactivity for 4 minutes, exiting...@N");
      EndDoor(0, "Inactivity for 4 minutes.");
    }
    TimeWatch(door, false);
    CheckCarrier(door, true);
    if (key >= 0) break;
    // Nothing yet: sleep until a key comes or the next thing is due (the
    // time display's next second, the inactivity limit, the end of the call).
    int64_t timeout = std::min(MsUntilSecondsLeftDrops(door.clock(), door.watch.callTimer),
                               MsUntilExpiry(door.clock(), inactivity) + 1);
    door.io.waiter->WaitForInput(door.HasPort() ? door.port.get() : nullptr, door.keyboard(),
                                 std::max<int64_t>(timeout, 1));
  }
  auto k = static_cast<uint8_t>(key);
  if (t.upcaseKeys && k >= 'a' && k <= 'z') k = static_cast<uint8_t>(k - 'a' + 'A');
  if (echo && t.editAction == EditAction::None && k != '\r') {
    int col = door.screen().CursorCol();
    bool show = k == 8 ? col > t.promptColumn : col < 79;
    if (show) SendCoded(door, std::string("@0F@") + static_cast<char>(k));
  }
  t.promptActive = false;
  return k;
}

std::string InputLine(Door& door, std::string_view initial, int maximum) {
  TerminalState& t = door.term;
  t.upcaseKeys = false;
  std::string buf(initial);
  SendCoded(door, "@0F@" + buf);
  size_t max = maximum <= 0 ? 255 : static_cast<size_t>(maximum);
  size_t pos = buf.size() + 1;  // 1-based cursor position
  bool edited = max == 255;
  // Redraws from the field start after an edit in the middle and puts the
  // cursor back at the position.
  auto redraw = [&] {
    std::string s;
    for (size_t i = 1; i < pos; ++i) s += "@B";
    SendCoded(door, s);
    SendCoded(door, buf + " ");
    s.clear();
    for (size_t i = 0; i + pos < buf.size() + 2; ++i) s += "@B";
    SendCoded(door, s);
  };
  for (;;) {
    uint8_t key = GetKey(door, false);
    if (t.ansiEnabled) {
      switch (t.editAction) {
        case EditAction::Right:
          if (pos < max) {
            ++pos;
            SendCoded(door, "@F");
            edited = true;
          }
          break;
        case EditAction::Left:
          if (pos > 1) {
            --pos;
            SendCoded(door, "@B");
            edited = true;
          }
          break;
        case EditAction::Delete:
          if (pos < max) {
            if (pos <= buf.size()) buf.erase(pos - 1, 1);
            redraw();
            edited = true;
          }
          break;
        case EditAction::None:
          break;
      }
    }
    if (key == '\r' && t.editAction == EditAction::None) break;
    if (t.editAction != EditAction::None) continue;
    if (key == kCtrlY) {
      if (!buf.empty()) {
        SendCoded(door, std::string(buf.size() + 1 - std::min(pos, buf.size() + 1), ' '));
        for (size_t i = 0; i < buf.size(); ++i) SendCoded(door, "\b");
        buf.clear();
        pos = 1;
      }
      continue;
    }
    if (key == 8) {
      if (pos > 1) {
        bool tail = pos <= buf.size();
        if (pos - 2 < buf.size()) buf.erase(pos - 2, 1);
        SendCoded(door, "\b");
        --pos;
        edited = true;
        if (tail) {
          // The characters after the cursor move one place left.
          std::string rest = buf.substr(pos - 1) + " ";
          SendCoded(door, rest);
          std::string back;
          for (size_t i = 0; i < rest.size(); ++i) back += "@B";
          SendCoded(door, back);
        }
      }
      continue;
    }
    if (buf.size() >= max && max != 1) continue;
    if (!edited) {
      for (size_t i = 1; i < pos; ++i) SendCoded(door, "\b");
      buf.clear();
      pos = 1;
    }
    if (pos > max && !t.ansiEnabled) {
      SendCoded(door, "@D");
      --pos;
    }
    if (pos <= buf.size()) {
      buf[pos - 1] = static_cast<char>(key);
    } else {
      buf.resize(pos - 1, ' ');
      buf.push_back(static_cast<char>(key));
    }
    if (max > 1 && buf.size() > max) buf.resize(max);
    SendCoded(door, std::string(1, static_cast<char>(key)));
    if (max == 1 && t.ansiEnabled)
      SendCoded(door, "@B");
    else
      ++pos;
    edited = true;
  }
  t.upcaseKeys = true;
  return buf;
}

void DrawInputField(Door& door, int width, char fill) {
  if (door.term.ansiEnabled) {
    std::string s = "\x1b[1;33m[\x1b[1;37m" +
                    std::string(static_cast<size_t>(std::max(width, 0)), fill) +
                    "\x1b[1;33m]\x1b[" + NumberText(width + 1) + "D\x1b[1;37m";
    SendRaw(door, s);
  }
  door.term.promptColumn = static_cast<uint8_t>(door.screen().CursorCol());
}

}  // namespace tarnell
