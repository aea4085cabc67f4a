#include "door/watchdog.h"

#include "door/input.h"
#include "door/output.h"
#include "support/clock_text.h"

namespace tarnell {

void ShowTimeLeft(Door& door, bool force) {
  WatchState& w = door.watch;
  int64_t left = SecondsLeft(door.clock(), w.callTimer);
  if (left < w.lastShownSeconds || force) {
    door.writer.WriteAt(DurationText(left), 24, 71, 0x1E);
    w.lastShownSeconds = left;
  }
}

void TimeWatch(Door& door, bool force) {
  WatchState& w = door.watch;
  ShowTimeLeft(door, force);
  int64_t left = SecondsLeft(door.clock(), w.callTimer);
  int64_t reserve = w.reserveMinutes * 60;
  if (left < reserve + 60 && !w.warned) {
    w.warned = true;
    SendCoded(door, "@0C@@NPlease Exit your time is about to expire...@N");
  }
  if (left < reserve || left <= 0) {
    // Once: the text may itself wait for the line, and that wait watches
    // the time too.
    if (!w.expired) {
      w.expired = true;
      SendCoded(door, "@0C@@NTime Limit Expired@N@NExiting back to board...@N");
    }
    EndDoor(0, "Time Limit Expired.");
  }
  if (!door.term.ansiEnabled) {
    Screen& s = door.screen();
    s.SetAttr(static_cast<uint8_t>((s.Attr() & 0xF0) | 0x07));
  }
}

void AddFiveMinutes(Door& door) {
  door.watch.callTimer.end += kFiveMinutesTicks;
  door.watch.lastShownSeconds = SecondsLeft(door.clock(), door.watch.callTimer) + 1;
}

void TakeFiveMinutes(Door& door) {
  door.watch.callTimer.end -= kFiveMinutesTicks;
  door.watch.lastShownSeconds = SecondsLeft(door.clock(), door.watch.callTimer) + 1;
}

void SysopKeysDuringOutput(Door& door) {
  LocalKeyboard& kb = door.keys.Inner();
  while (kb.KeyPressed()) {
    uint8_t k = kb.ReadKey();
    if (k != 0) {
      door.keys.Hold(k);
      continue;
    }
    uint8_t scan = kb.ReadKey();
    if (scan == kScanF7 || scan == kScanF8 || scan == kScanF10) {
      SysopFunctionKey(door, scan, KeyPlace::kPrompt);
    } else {
      door.keys.Hold(0);
      door.keys.Hold(scan);
    }
  }
}

void InactivityExit(Door& door, std::string why) {
  SendCoded(door, "@N@N@0C@Inactivity for 4 minutes, exiting...@N");
  EndDoor(0, std::move(why));
}

bool TransferAbortCheck(Door& door) {
  if (TimerExpired(door.clock(), door.watch.callTimer)) return true;
  LocalKeyboard& kb = door.keyboard();
  while (kb.KeyPressed()) {
    if (kb.ReadKey() == 0 && kb.ReadKey() == kScanCtrlPgDn) return true;
  }
  return door.port && !door.port->CarrierSeen();
}

}  // namespace tarnell
