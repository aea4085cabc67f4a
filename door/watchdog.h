// The call watchdog: the time left on the status row, the one warning, the
// end when the time is used up or the line is gone; the sysop's time keys;
// and the abort test the senders poll.
//
// A watchdog pass sends nothing: it draws the time and says what is due, and
// whoever ran it acts on that (HeedWatch, door/output.h). So the pass can run
// inside any wait - the wait for a key, for output room, in chat - and the
// text it asks for goes out as that wait's caller sends it, never from a wait
// within the wait.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/door.h"

namespace tarnell {

// What a watchdog pass found, most urgent last.
enum class Due : uint8_t {
  kNothing,
  kWarn,    // less than a minute before the end: the one warning is due
  kExpire,  // the time is used up: the warning if it never came, the expiry text, the end
  kHangUp,  // the line is gone (a hang-up, a closed connection) or the door was told to end
};

// The caller's texts of the watchdog, as @-code text.
inline constexpr std::string_view kTimeWarningText =
    "@0C@@NPlease Exit your time is about to expire...@N";
inline constexpr std::string_view kTimeExpiredText =
    "@0C@@NTime Limit Expired@N@NExiting back to board...@N";

// The time left in the status rows' cell (row 24, column 71): redrawn when
// it has gone down since it was last shown, or with force. The one place
// that draws it; the transfer window keeps it moving this way too.
void ShowTimeLeft(Door& door, bool force);
// One pass over the caller's time: the time left drawn (forced: even when
// it has not changed), and the warning or the expiry when due. The warning
// counts as given once it is heeded.
[[nodiscard]] Due TimeWatch(Door& door, bool force);
// The pass every wait runs: the line first (kHangUp), then the time.
[[nodiscard]] Due WatchCall(Door& door);
// The caller's time is used up (the reserve kept back for the board included).
bool TimeUsedUp(Door& door);
// The caller's line is gone (a hang-up seen on the line or as SIGHUP), or the
// door was told to end (SIGTERM, SIGINT). Never in local mode but for a signal.
bool LineGone(Door& door);
// The sysop's F7 (+5 minutes) and F8 (-5 minutes).
void AddFiveMinutes(Door& door);
void TakeFiveMinutes(Door& door);
// Asked by the protocol senders at every turn (the keys and the monitors
// are served for them by their waits, door/call_line_waits.h): the call's
// time is up, the sysop pressed Ctrl+PgDn (other local keys are swallowed),
// or the carrier is gone (also as SIGHUP, or the door told to end).
bool TransferAbortCheck(Door& door);

}  // namespace tarnell
