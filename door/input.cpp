/*
 * Takes keys from the caller and the sysop for the door's prompts and builds edited lines from
 * them. GetKey works through the events of one CallWait, acting on sysop keys and expired limits,
 * until an event carries a key; InputLine passes such keys to a LineEditor and sends the texts it
 * gives back. BlankWaiting reads the two keyboards directly, without that wait.
 */
#include "door/input.h"

#include <algorithm>
#include <optional>

#include "door/call_wait.h"
#include "door/chat.h"
#include "door/line_editor.h"
#include "door/output.h"
#include "support/text.h"

namespace tarnell {
namespace {

void InfoScreenKey(Door& door) {
  if (door.term.infoScreenShown) {
    door.term.infoScreenShown = false;
    door.writer.RestoreRegion(true);
    door.screen().ClearWindow();
    SysopLine(door, "Info Screen is now off.");
  } else if (door.program.infoScreen) {
    door.program.infoScreen();
  }
}

// The sysop's function keys that act at a prompt with more than the time.
void PromptSysopKey(Door& door, uint8_t scan, CallWait& wait) {
  switch (scan) {
    case kScanF6:
      SysopChat(door);
      wait.RestartInactivity();
      break;
    case kScanF9:
      InfoScreenKey(door);
      break;
    case kScanF10:
      SysopForcedExit(door);
    default:
      break;
  }
}

}  // namespace

Key GetKey(Door& door, bool echo, LetterCase letters) {
  TerminalState& t = door.term;
  t.outputStopped = false;
  PromptScope prompt(t);
  CallWait wait = CallWait::ForKey(door);
  std::optional<Key> key;
  while (!key) {
    CallEvent e = wait.Next();
    // A sysop key is acted on here and not returned as the prompt's answer; the rest of its event
    // is passed over.
    if (e.sysopKey != 0) {
      PromptSysopKey(door, e.sysopKey, wait);
      continue;
    }
    if (e.inactive) InactivityExit(door, "Inactivity for 4 minutes.");
    HeedWatch(door, e.due);
    key = e.key;
  }
  Key k = *key;
  if (letters == LetterCase::kCapitals && k.character >= 'a' && k.character <= 'z')
    k.character = static_cast<uint8_t>(k.character - 'a' + 'A');
  if (echo && !k.IsCursor() && k.character != '\r') {
    int col = door.screen().CursorCol();
    // A backspace shows only to the right of promptColumn, so the prompt stays intact. Other keys
    // show up to column 78 and not at 79, but the key is returned either way.
    bool show = k.character == '\b' ? col > t.promptColumn : col < 79;
    if (show) SendCoded(door, std::string("@0F@") + static_cast<char>(k.character));
  }
  return k;
}

bool BlankWaiting(Door& door) {
  door.term.outputStopped = false;
  bool blank = false;
  KeyDecoder& keys = door.callerDecoder;
  if (keys.HasKey()) {
    blank = keys.TakeKey().Is(' ');
  } else if (door.HasPort() && door.port->CharReady()) {
    keys.Clear();  // a sequence under way is thrown away with its bytes
    blank = door.port->GetChar() == ' ';
  }
  LocalKeyboard& kb = door.localKeys;
  if (kb.KeyPressed()) {
    uint8_t k = kb.ReadKey();
    // Zero announces an extended key; the second read takes its scan code, which would otherwise
    // pass for a character at the next read.
    if (k == 0)
      kb.ReadKey();
    else if (k == ' ')
      blank = true;
  }
  return blank;
}

std::string InputLine(Door& door, std::string_view initial, int maximum) {
  LineEditor editor(initial, maximum, door.term.ansiEnabled);
  for (const std::string& op : editor.Start()) SendCoded(door, op);
  while (!editor.Done()) {
    for (const std::string& op : editor.Press(GetKey(door, false, LetterCase::kAsTyped)))
      SendCoded(door, op);
  }
  return editor.Text();
}

void DrawInputField(Door& door, int width, char fill) {
  if (door.term.ansiEnabled) {
    // The cursor goes back over the fill and the closing bracket: width 10 moves it 11 columns.
    std::string s = "\x1b[1;33m[\x1b[1;37m" +
                    std::string(static_cast<size_t>(std::max(width, 0)), fill) +
                    "\x1b[1;33m]\x1b[" + NumberText(width + 1) + "D\x1b[1;37m";
    SendRaw(door, s);
  }
  door.term.promptColumn = static_cast<uint8_t>(door.screen().CursorCol());
}

}  // namespace tarnell
