// The line's waits in the call's one wait, for code that owns the line for a
// while: a transfer's sender (waiting for the receiver's answer, for room on
// the line) and the terminal probe at the call's start (waiting for the
// cursor reports). The door's waiter watches the line together with the
// monitors and the signals, and for a transfer the sysop's keyboard too, so
// a monitor attaching, the sysop's keys and a hang-up are seen there as
// anywhere else. Which keys count during a transfer (Ctrl+PgDn only) stays
// with the transfer's abort test (TransferAbortCheck), which the sender asks
// after every wait. The probe leaves the keyboard alone: the sysop's keys
// wait for the call's own wait right after it (a second at most), where
// F10 and the rest are acted on as at any other moment. A hang-up or a
// request to end (a signal) is the line's end for the owner, told at once:
// every later wait would return at once.
#pragma once

#include "door/door.h"
#include "serial/line_waits.h"

namespace tarnell {

enum class SysopKeys : bool {
  kWake,   // a key wakes the wait (its owner reads the keys)
  kLeave,  // keys stay where they are for the next wait that reads them
};

class CallLineWaits final : public LineWaits {
 public:
  CallLineWaits(Door& door, SysopKeys keys) : door_(door), keys_(keys) {}
  bool ForOutput(Port& port, size_t level, int64_t timeoutMs) override;
  int ForByte(Port& port, int64_t timeoutMs) override;
  // A transfer that never has to wait still serves the sysop's keys and the
  // monitors (a monitor attaching, its keys, the frames it is due), at most
  // once a monitor's frame time; a wait meanwhile counts as such a look.
  // A look at every pass instead (a wait without timeout over every source)
  // was measured with bench/door_xfer, in rounds against this: on a loopback
  // socket no cost beyond the spread (0.99 of the speed, quartiles
  // 0.93-1.01, 11 rounds of 48 MiB; 5 % more of the door's own CPU); on a
  // pty, where the line takes a few kilobytes at a time and every such
  // piece is a pass, 0.975 of the speed (quartiles 0.95-1.03, 11 rounds of
  // 32 MiB) and 6 % more CPU. So the look stays once a frame time, which no
  // sysop or monitor can tell from a look at every pass.
  void Between(Port& port, int64_t nowMs) override;

 private:
  uint8_t Block(const WaitSet& set);
  LocalKeyboard* Keyboard() { return keys_ == SysopKeys::kWake ? &door_.localKeys : nullptr; }
  Door& door_;
  SysopKeys keys_;
};

}  // namespace tarnell
