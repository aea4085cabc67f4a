#include "door/watchdog.h"

#include "support/clock_text.h"
#include "support/signals.h"

namespace tarnell {

void ShowTimeLeft(Door& door, bool force) {
  WatchState& w = door.watch;
  int64_t left = SecondsLeft(door.clock(), w.callTimer);
  if (left < w.lastShownSeconds || force) {
    door.writer.WriteAt(DurationText(left), 24, 71, 0x1E);
    w.lastShownSeconds = left;
  }
}

bool TimeUsedUp(Door& door) {
  int64_t left = SecondsLeft(door.clock(), door.watch.callTimer);
  // The second test matters when the reserve is 0, since 0 < 0 would not end the call.
  return left < door.watch.reserveMinutes * 60 || left <= 0;
}

bool LineGone(Door& door) {
  if (PendingSignal() != DoorSignal::kNone) return true;
  return door.HasPort() && !door.port->CarrierDetect();
}

Due TimeWatch(Door& door, bool force) {
  WatchState& w = door.watch;
  ShowTimeLeft(door, force);
  if (!door.term.ansiEnabled) {
    Screen& s = door.screen();
    // Keeps the background bits and sets the foreground to 7: 0x1E becomes 0x17.
    s.SetAttr(static_cast<uint8_t>((s.Attr() & 0xF0) | 0x07));
  }
  if (TimeUsedUp(door)) return Due::kExpire;
  int64_t left = SecondsLeft(door.clock(), w.callTimer);
  // With a reserve of 2 minutes the warning is due from 179 seconds down to 120; at 119 TimeUsedUp
  // has already answered.
  if (left < w.reserveMinutes * 60 + 60 && !w.warned) return Due::kWarn;
  return Due::kNothing;
}

Due WatchCall(Door& door) {
  Due time = TimeWatch(door, false);
  // A gone line outranks the time: nobody is left to read its texts.
  return LineGone(door) ? Due::kHangUp : time;
}

void AddFiveMinutes(Door& door) {
  door.watch.callTimer.end += kFiveMinutesTicks;
  // One more than the time now left, so the next ShowTimeLeft sees a drop and redraws although the
  // time went up.
  door.watch.lastShownSeconds = SecondsLeft(door.clock(), door.watch.callTimer) + 1;
}

void TakeFiveMinutes(Door& door) {
  door.watch.callTimer.end -= kFiveMinutesTicks;
  door.watch.lastShownSeconds = SecondsLeft(door.clock(), door.watch.callTimer) + 1;
}

bool TransferAbortCheck(Door& door) {
  if (TimerExpired(door.clock(), door.watch.callTimer)) return true;
  LocalKeyboard& kb = door.localKeys;
  while (kb.KeyPressed()) {
    if (kb.ReadKey() == 0 && kb.ReadKey() == kScanCtrlPgDn) return true;
  }
  // A hang-up or a request to end, as a signal: the line's end for the
  // transfer, though the line itself may still look open.
  if (PendingSignal() != DoorSignal::kNone) return true;
  return door.port && !door.port->CarrierSeen();
}

}  // namespace tarnell
