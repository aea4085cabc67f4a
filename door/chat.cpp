#include "door/chat.h"

#include <algorithm>
#include <string>
#include <vector>

#include "door/input.h"
#include "door/line.h"
#include "door/output.h"
#include "door/watchdog.h"

namespace tarnell {
namespace {

enum class Side { kNone, kSysop, kCaller };
constexpr int kWrapColumn = 79;
constexpr size_t kLongWord = 40;
constexpr size_t kWordBuffer = 90;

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
  Side last = Side::kNone;
  bool leave = false;
  while (!leave) {
    int ch = -1;
    Side side = Side::kNone;
    TimeWatch(door, false);
    // The caller's character is the one used when both type at once; the
    // sysop's key then waits for the next pass.
    bool callerWaiting = door.HasPort() && door.port->CharReady();
    if (!callerWaiting && door.keyboard().KeyPressed()) {
      uint8_t k = door.keyboard().ReadKey();
      if (k == 0) {
        uint8_t scan = door.keyboard().ReadKey();
        leave = SysopFunctionKey(door, scan, KeyPlace::kChat) == SysopKeyResult::kLeaveChat;
      } else {
        ch = k;
        ++column;
        side = Side::kSysop;
      }
    }
    if (callerWaiting) {
      ch = door.port->GetChar();
      if (ch < 0) ch = -1;
      ++column;
      side = Side::kCaller;
    }
    if (column >= kWrapColumn) {
      // The unfinished word moves to the next line; a word longer than the
      // limit keeps its first 40 characters where they are.
      if (word.size() > kLongWord) word.erase(0, kLongWord);
      for (size_t i = 0; i < word.size(); ++i) SendCoded(door, "\b");
      SendCoded(door, "@N");
      SendPlain(door, word);
      column = static_cast<int>(word.size());
    }
    if (ch >= 0 && side != last) {
      SendCoded(door, side == Side::kSysop ? "@0F@" : "@0B@");
      last = side;
    }
    if (ch == 8) {
      SendCoded(door, "\b");
      column = std::max(0, column - 2);
      if (!word.empty()) word.pop_back();
    } else if (ch == '\r') {
      SendCoded(door, "@N");
      column = 0;
      word.clear();
    } else if (ch == 25) {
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
    } else if (!leave) {
      CheckCarrier(door, true);
      door.io.waiter->WaitForInput(door.HasPort() ? door.port.get() : nullptr, door.keyboard(),
                                   MsUntilSecondsLeftDrops(door.clock(), door.watch.callTimer));
    }
  }
  SendCoded(door, "@N@0E@Chat Mode now off.@N");
  // The caller must see that a key is expected again, and which.
  if (!prompt.cells.empty()) RedrawPrompt(door, prompt);
}

}  // namespace tarnell
