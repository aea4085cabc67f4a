#include "door/chat.h"

#include <algorithm>
#include <string>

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

}  // namespace

void SysopChat(Door& door) {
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
}

}  // namespace tarnell
