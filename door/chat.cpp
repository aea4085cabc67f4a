#include "door/chat.h"

#include <algorithm>
#include <string>
#include <vector>

#include "door/call_wait.h"
#include "door/output.h"

namespace tarnell {
namespace {

constexpr int kWrapColumn = 79;
constexpr size_t kLongWord = 40;
constexpr size_t kWordBuffer = 90;
// The two control keys chat gives a meaning to.
constexpr int kBackspace = 8;  // rubs out the last character
constexpr int kCtrlY = 25;     // blanks the line

// The prompt the chat broke into, as the cursor's row showed it: its cells
// up to the cursor or to the last character on the row, whichever is
// further (an input field's closing bracket stands right of the cursor),
// the cursor's place among them and the colour in force. Taken from the
// local screen, so it serves every prompt alike: a menu's, a display
// screen's own, the line editor's with what the caller had typed so far.
struct WaitingPrompt {
  std::vector<Cell> cells;
  size_t cursor = 0;
  uint8_t attr = 7;
};

WaitingPrompt TakeWaitingPrompt(const Screen& s) {
  WaitingPrompt p;
  const TextWindow& w = s.Window();
  int row = s.CursorRow();
  int end = s.CursorCol() - 1;
  for (int c = w.left; c <= w.right; ++c)
    if (s.At(row, c).ch != ' ') end = std::max(end, c);
  for (int c = w.left; c <= end; ++c) p.cells.push_back(s.At(row, c));
  p.cursor = static_cast<size_t>(std::max(0, s.CursorCol() - w.left));
  p.attr = s.Attr();
  return p;
}

// "@XY@" for an attribute; none for a background the codes cannot name.
std::string ColourCode(uint8_t attr) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if ((attr >> 4) > 9) return "";
  return std::string{'@', kHex[attr >> 4], kHex[attr & 0x0F], '@'};
}

// Draws the prompt again on the current line, in its colours, and puts the
// cursor back where the caller's answer goes on.
void RedrawPrompt(Door& door, const WaitingPrompt& p) {
  size_t i = 0;
  while (i < p.cells.size()) {
    size_t j = i;
    std::string run;
    while (j < p.cells.size() && p.cells[j].attr == p.cells[i].attr)
      run.push_back(static_cast<char>(p.cells[j++].ch));
    SendCoded(door, ColourCode(p.cells[i].attr));
    SendPlain(door, run);
    i = j;
  }
  if (p.cells.size() > p.cursor) SendPlain(door, std::string(p.cells.size() - p.cursor, '\b'));
  SendCoded(door, ColourCode(p.attr));
}

}  // namespace

void SysopChat(Door& door) {
  WaitingPrompt prompt = TakeWaitingPrompt(door.screen());
  SendCoded(door, "@N@N@0E@You are now in chat mode.@N@N");
  int column = 0;
  std::string word;
  KeySide last = KeySide::kNone;
  CallWait wait = CallWait::ForChat(door);
  for (;;) {
    CallEvent e = wait.Next();
    if (e.sysopKey == kScanF6) break;
    if (e.sysopKey == kScanF10) EndDoor(0, "The sysop ended the call (F10).");
    // The time keeps running in chat: the warning and the end work as anywhere.
    HeedWatch(door, e.due);
    if (e.side == KeySide::kNone) continue;
    int ch = e.key ? e.key->character : -1;
    ++column;
    if (column >= kWrapColumn) {
      // The unfinished word moves to the next line; a word longer than the
      // limit keeps its first 40 characters where they are.
      if (word.size() > kLongWord) word.erase(0, kLongWord);
      for (size_t i = 0; i < word.size(); ++i) SendCoded(door, "\b");
      SendCoded(door, "@N");
      SendPlain(door, word);
      column = static_cast<int>(word.size());
    }
    if (ch >= 0 && e.side != last) {
      SendCoded(door, e.side == KeySide::kSysop ? "@0F@" : "@0B@");
      last = e.side;
    }
    if (ch == kBackspace) {
      SendCoded(door, "\b");
      column = std::max(0, column - 2);
      if (!word.empty()) word.pop_back();
    } else if (ch == '\r') {
      SendCoded(door, "@N");
      column = 0;
      word.clear();
    } else if (ch == kCtrlY) {
      // The line is blanked: back to its start, 80 blanks, back again.
      SendCoded(door, "\r\r" + std::string(80, ' ') + "\r\r");
      column = 0;
      word.clear();
    } else if (ch >= 0) {
      if (ch == ' ')
        word.clear();
      else if (word.size() < kWordBuffer)
        word.push_back(static_cast<char>(ch));
      door.screen().Write(std::string(1, static_cast<char>(ch)));
      if (door.HasPort()) door.port->PutChar(static_cast<uint8_t>(ch));
    }
  }
  SendCoded(door, "@N@0E@Chat Mode now off.@N");
  // The caller must see that a key is expected again, and which.
  if (!prompt.cells.empty()) RedrawPrompt(door, prompt);
}

}  // namespace tarnell
