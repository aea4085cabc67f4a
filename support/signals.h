// The signals a door must answer. SIGHUP is the line hanging up; SIGTERM and
// SIGINT ask the door to end in order; SIGPIPE is ignored (a write to a gone
// line fails with EPIPE instead). Handlers only note the signal and wake any
// wait through a self-pipe. A fatal signal puts every registered terminal's
// settings back before the process dies, so no terminal is left in raw mode.
//
// Signal dispositions are process-wide by nature: this is the one place that
// keeps state outside the door's context object.
#pragma once

#include <termios.h>

namespace tarnell {

enum class DoorSignal { kNone, kHangUp, kTerminate };

void InstallDoorSignals();
// The read end of the self-pipe (readable once a signal came), or -1.
int SignalWakeFd();
DoorSignal PendingSignal();
// Terminal settings to put back if the process dies of a fatal signal, and
// an escape string to write to that terminal first (may be null).
void RegisterTerminalRestore(int fd, const termios& settings, const char* resetText);
void UnregisterTerminalRestore(int fd);
// The signals a child program should see as the shell would set them.
void ResetSignalsForChild();

}  // namespace tarnell
