// The full-screen runner gives the program the whole local screen and puts
// the door's screen back afterwards. The local terminal is handed to
// the program for its output while it runs (the presenter steps aside as a
// shell program does and redraws everything afterwards); a door without a
// local terminal, or whose terminal is the caller's line, sends the
// program's output to /dev/null.
#include "door/program_runner.h"

#include <cerrno>

#include "door/cursor.h"
#include "door/line.h"
#include "door/local_terminal.h"
#include "door/output.h"
#include "door/watchdog.h"
#include "serial/timers.h"
#include "support/dos_error.h"
#include "support/signals.h"

namespace tarnell {
namespace {

bool OnLocalTerminal(Door& door) {
  Presenter* p = door.platform.presenter;
  if (!p) return false;
  if (auto* local = dynamic_cast<LocalTerminal*>(p)) return !local->Headless();
  return true;
}

// The terminal belongs to the program while it runs, whatever way the run
// ends.
class TerminalHandover {
 public:
  TerminalHandover(Door& door, bool active) : door_(door), active_(active) {
    if (!active_) return;
    PresentLocal(door_);
    door_.platform.presenter->Suspend();
  }
  ~TerminalHandover() {
    if (active_) door_.platform.presenter->Resume();
  }
  TerminalHandover(const TerminalHandover&) = delete;
  TerminalHandover& operator=(const TerminalHandover&) = delete;

 private:
  Door& door_;
  bool active_;
};

// A call timer that was never started (a runner used before start-up is
// through) sets no limit.
bool TimerStarted(const Door& door) {
  return door.watch.callTimer.start != 0 || door.watch.callTimer.end != 0;
}

// What would end the door at its next check: a request to end it, a
// hang-up, or the end of the caller's time (as the watchdog counts it).
bool CallMustEnd(Door& door) {
  return LineGone(door) || (TimerStarted(door) && TimeUsedUp(door));
}

void EndProgram(Door& door, ChildProcess& child) {
  child.Terminate();
  int64_t deadline = door.clock().MonotonicMs() + kChildEndGraceMs;
  for (;;) {
    int64_t left = deadline - door.clock().MonotonicMs();
    if (left <= 0) break;
    if (child.Wait(-1, -1, left)) return;
  }
  child.Kill();
  while (!child.Wait(-1, -1, 1000)) {
  }
}

ProgramResult RunWatched(Door& door, const CommandLine& command, ChildProcess& child,
                         bool onTerminal) {
  if (command.empty()) return {DosErrorFromErrno(ENOENT)};
  ChildCommand c;
  c.program = FindProgram(command.front());
  c.args.assign(command.begin() + 1, command.end());
  c.outputToTerminal = onTerminal;
  c.prepareChild = ResetSignalsForChild;
  int result = child.Start(c);
  if (result != 0) return {result};
  int lineFd = door.HasPort() ? door.port->InputFd() : -1;
  for (;;) {
    if (CallMustEnd(door)) {
      EndProgram(door, child);
      break;
    }
    // Wakes at least once a second, when the time left next drops.
    int64_t timeout =
        TimerStarted(door) ? MsUntilSecondsLeftDrops(door.clock(), door.watch.callTimer) : 1000;
    if (child.Wait(lineFd, SignalWakeFd(), timeout)) break;
  }
  return {0, child.ExitCode()};
}

}  // namespace

ProgramResult RunCommandPlain(Door& door, const CommandLine& command, ChildProcess& child) {
  ProgramResult result;
  {
    TerminalHandover handover(door, OnLocalTerminal(door));
    result = RunWatched(door, command, child, OnLocalTerminal(door));
  }
  door.screen().Touch();
  CheckCarrier(door, true);
  if (TimerStarted(door)) HeedWatch(door, TimeWatch(door, false));
  return result;
}

ProgramResult RunCommandPlain(Door& door, const CommandLine& command) {
  PosixChildProcess child;
  return RunCommandPlain(door, command, child);
}

ProgramResult RunCommandFullScreen(Door& door, const CommandLine& command, ChildProcess& child) {
  Screen& s = door.screen();
  int col = s.CursorCol(), row = s.CursorRow();
  uint8_t attr = s.Attr();
  bool visible = s.Shape() != Screen::CursorShape::kHidden;
  NormalCursor(door);
  bool line = door.HasPort();
  if (line) door.port->Deactivate();
  door.writer.SaveRegion(1, 1, 80, 25);
  s.SetWindow(1, 1, 80, 25);
  s.SetAttr(7);
  s.ClearWindow();
  ProgramResult result;
  {
    bool onTerminal = OnLocalTerminal(door);
    TerminalHandover handover(door, onTerminal);
    result = RunWatched(door, command, child, onTerminal);
  }
  door.writer.RestoreRegion(true);
  s.SetWindow(1, 1, 80, 23);
  s.SetAttr(attr);
  s.GotoXY(col, row);
  if (visible)
    RestoreCursor(door);
  else
    HideCursor(door);
  s.Touch();
  // The line is taken back before the watchdog runs: if the caller's time
  // ran out meanwhile, its last message must go out on a working line.
  if (line) door.port->Activate();
  HeedWatch(door, TimeWatch(door, true));
  CheckCarrier(door, true);
  return result;
}

ProgramResult RunCommandFullScreen(Door& door, const CommandLine& command) {
  PosixChildProcess child;
  return RunCommandFullScreen(door, command, child);
}

}  // namespace tarnell
