#include "door/input.h"

#include <algorithm>
#include <optional>

#include "door/chat.h"
#include "door/line.h"
#include "door/line_editor.h"
#include "door/output.h"
#include "door/watchdog.h"
#include "support/text.h"

namespace tarnell {
namespace {

bool CallerKeyWaiting(Door& door) {
  const KeyDecoder& d = door.callerKeys;
  return d.HasKey() || d.InSequence() || (door.HasPort() && door.port->CharReady());
}

// The caller's next key, or nothing when what came is no key (an unknown
// sequence, swallowed whole).
std::optional<Key> ReadCallerKey(Door& door) {
  KeyDecoder& d = door.callerKeys;
  while (!d.HasKey()) {
    bool more = d.InSequence();
    int c = kReadTimeout;
    if (door.HasPort())
      c = more ? door.port->ReadByte(KeyDecoder::kSequenceWaitMs) : door.port->GetChar();
    if (c < 0) {
      if (!more) return std::nullopt;
      d.Timeout();
      continue;
    }
    d.Feed(static_cast<uint8_t>(c));
    if (!d.InSequence() && !d.HasKey()) return std::nullopt;
  }
  return d.TakeKey();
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

// A local key: an ordinary one (ignored under the info screen), a cursor
// key, or a function key handled here and giving no key.
std::optional<Key> ReadLocalKey(Door& door, bool& chatHeld) {
  uint8_t k = door.keyboard().ReadKey();
  if (k != 0) {
    if (door.term.infoScreenShown) return std::nullopt;
    return Key{k, KeyAction::kNone};
  }
  uint8_t scan = door.keyboard().ReadKey();
  switch (scan) {
    case kScanRight:
      return Key{'M', KeyAction::kRight};
    case kScanLeft:
      return Key{'K', KeyAction::kLeft};
    case kScanDel:
      return Key{'S', KeyAction::kDelete};
    default:
      if (SysopFunctionKey(door, scan, KeyPlace::kPrompt) == SysopKeyResult::kChatHeld)
        chatHeld = true;
      return std::nullopt;
  }
}

}  // namespace

SysopKeyResult SysopFunctionKey(Door& door, uint8_t scan, KeyPlace place) {
  bool chat = place == KeyPlace::kChat;
  switch (scan) {
    case kScanF6:
      if (chat) return SysopKeyResult::kLeaveChat;
      SysopChat(door);
      return SysopKeyResult::kChatHeld;
    case kScanF7:
      AddFiveMinutes(door);
      break;
    case kScanF8:
      TakeFiveMinutes(door);
      break;
    case kScanF9:
      if (!chat) InfoScreenKey(door);
      break;
    case kScanF10:
      // The goodbye ends its line, so the caller's terminal does not glue
      // whatever comes next (the BBS's own screen) to it.
      if (!chat) SendCoded(door, "@N@0E@Thank you for using " + door.term.programName + ".@N");
      EndDoor(0, "The sysop ended the call (F10).");
    default:
      break;
  }
  return SysopKeyResult::kNothing;
}

Key GetKey(Door& door, bool echo) {
  TerminalState& t = door.term;
  t.outputStopped = false;
  PromptScope prompt(t);
  TickTimer inactivity = StartTimer(door.clock(), kInactivitySeconds);
  std::optional<Key> key;
  while (!key) {
    // The caller's key is taken first; a local key pressed at the same time
    // waits for the next read instead of being lost.
    if (CallerKeyWaiting(door)) {
      key = ReadCallerKey(door);
    } else if (door.keyboard().KeyPressed()) {
      bool chatHeld = false;
      key = ReadLocalKey(door, chatHeld);
      if (chatHeld) inactivity = StartTimer(door.clock(), kInactivitySeconds);
    }
    if (TimerExpired(door.clock(), inactivity)) InactivityExit(door, "Inactivity for 4 minutes.");
    TimeWatch(door, false);
    CheckCarrier(door, true);
    if (key) break;
    // Nothing yet: sleep until a key comes or the next thing is due (the
    // time display's next second, the inactivity limit, the end of the call).
    int64_t timeout = std::min(MsUntilSecondsLeftDrops(door.clock(), door.watch.callTimer),
                               MsUntilExpiry(door.clock(), inactivity) + 1);
    door.io.waiter->WaitForInput(door.HasPort() ? door.port.get() : nullptr, door.keyboard(),
                                 std::max<int64_t>(timeout, 1));
  }
  Key k = *key;
  if (t.upcaseKeys && k.character >= 'a' && k.character <= 'z')
    k.character = static_cast<uint8_t>(k.character - 'a' + 'A');
  if (echo && !k.IsCursor() && k.character != '\r') {
    int col = door.screen().CursorCol();
    bool show = k.character == 8 ? col > t.promptColumn : col < 79;
    if (show) SendCoded(door, std::string("@0F@") + static_cast<char>(k.character));
  }
  return k;
}

std::string InputLine(Door& door, std::string_view initial, int maximum) {
  ScopedFlag typedCase(door.term.upcaseKeys, false);
  LineEditor editor(initial, maximum, door.term.ansiEnabled);
  for (const std::string& op : editor.Start()) SendCoded(door, op);
  while (!editor.Done()) {
    for (const std::string& op : editor.Press(GetKey(door, false))) SendCoded(door, op);
  }
  return editor.Text();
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
