// A transfer's waits in the call's one wait: while a sender waits for the
// receiver's answer or for room on the line, the door's waiter watches the
// line together with the sysop's keyboard, the monitors and the signals, so
// a monitor attaching, the sysop's Ctrl+PgDn and a hang-up are seen during
// a transfer as anywhere else. Which keys count (Ctrl+PgDn only) stays with
// the transfer's abort test (TransferAbortCheck), which the sender asks
// after every wait.
#pragma once

#include "door/door.h"
#include "serial/sender_driver.h"

namespace tarnell {

class TransferWaits final : public SenderWaits {
 public:
  explicit TransferWaits(Door& door) : door_(door) {}
  void ForOutput(Port& port, size_t level, int64_t timeoutMs) override;
  int ForByte(Port& port, int64_t timeoutMs) override;

 private:
  Door& door_;
};

}  // namespace tarnell
