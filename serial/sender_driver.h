// Runs a sender machine over a Port and a Clock until it is done: each pass
// hands the machine's output to the line as far as the line takes it, gives
// it the receiver's bytes and the time, and otherwise makes one wait, for
// the line (input, or room while output waits) with a timeout no longer
// than the machine's next due time or the next look at the abort check.
// tarnell-send waits on the line alone; the door's transfers wait in the
// call's one wait (SenderWaits), which serves the sysop's keys, the
// monitors and the signals beside the line.
#pragma once

#include <functional>

#include "serial/kit_status.h"
#include "serial/line_waits.h"
#include "serial/port.h"
#include "serial/sender_machine.h"
#include "support/clock.h"

namespace tarnell {

// Where the driver blocks (the line alone, or the door's call wait).
using SenderWaits = LineWaits;

// Set up the machine first (Setup); this starts it. `abort` (may be empty)
// is asked a few times a second and before every wait; true cancels the
// transfer. `onStep` (may be empty) is called after every turn the machine
// takes, for figures kept outside it. Returns the machine's final status.
// `waits` (may be null: the line's own) is where it blocks.
KitCode DriveSender(SenderMachine& machine, Port& port, Clock& clock,
                    const std::function<bool()>& abort, const std::function<void()>& onStep = {},
                    SenderWaits* waits = nullptr);

}  // namespace tarnell
