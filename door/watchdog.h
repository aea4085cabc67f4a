// The call watchdog: the time left on the status row, the one warning, the
// end when the time is used up; and the abort test the senders poll.
#pragma once

#include "door/door.h"

namespace tarnell {

// The time left in the status rows' cell (row 24, column 71): redrawn when
// it has gone down since it was last shown, or with force. The one place
// that draws it; the transfer window keeps it moving this way too.
void ShowTimeLeft(Door& door, bool force);
// One watchdog pass. Forced, the time is drawn even when it has not changed.
void TimeWatch(Door& door, bool force);
// The sysop's F7 (+5 minutes) and F8 (-5 minutes).
void AddFiveMinutes(Door& door);
void TakeFiveMinutes(Door& door);
// The sysop's keys while the door waits for the line to take its output: F7
// and F8 move the time, F10 ends the call; every other local key is held for
// the next key read.
void SysopKeysDuringOutput(Door& door);
// No key (or, in a wait for output, no progress) for four minutes: the
// inactivity text, and the end.
[[noreturn]] void InactivityExit(Door& door, std::string why);
// Polled by the protocol senders: the call's time is up, the sysop pressed
// Ctrl+PgDn (other local keys are swallowed), or the carrier is gone.
bool TransferAbortCheck(Door& door);

}  // namespace tarnell
