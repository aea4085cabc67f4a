// The full-screen runner gives the program the whole local screen and puts
// the door's screen back afterwards. The local terminal is handed to
// the program for its output while it runs (the presenter steps aside as a
// shell program does and redraws everything afterwards); a door without a
// local terminal, or whose terminal is the caller's line, sends the
// program's output to /dev/null.
#include "door/program_runner.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "console/keyboard.h"
#include "door/cursor.h"
#include "door/line.h"
#include "door/local_terminal.h"
#include "door/monitor_server.h"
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

// One run of the program under the call's wait.
class WatchedRun {
 public:
  WatchedRun(Door& door, ChildProcess& child, bool onTerminal, int64_t limitMs)
      : door_(door),
        child_(child),
        endMs_(limitMs > 0 ? door.clock().MonotonicMs() + limitMs : -1) {
    // A program on the local terminal has its keys; the monitors' are still
    // the sysop's.
    if (!onTerminal)
      keys_ = &door_.localKeys.Inner();
    else if (door_.platform.monitor)
      keys_ = &monitorKeys_.emplace(*door_.platform.monitor);
  }

  // Until the program has ended, by itself or ended by the door.
  void Run() {
    for (;;) {
      TakeKeys();
      timedOut_ = endMs_ >= 0 && door_.clock().MonotonicMs() >= endMs_;
      if (sysopEnded_ || timedOut_ || CallMustEnd(door_)) {
        EndProgram(door_, child_);
        return;
      }
      if (Block()) return;
    }
  }
  bool SysopEnded() const { return sysopEnded_; }
  bool TimedOut() const { return timedOut_; }

 private:
  // The sysop's keys while the program runs: F10 ends it and the call, the
  // time keys act, every other key is held for the next key read.
  void TakeKeys() {
    if (!keys_) return;
    LocalKeyboard& kb = *keys_;
    while (kb.KeyPressed() && !sysopEnded_) {
      uint8_t k = kb.ReadKey();
      uint8_t scan = k == 0 ? kb.ReadKey() : 0;
      if (scan == kScanF10)
        sysopEnded_ = true;
      else if (scan == kScanF7)
        AddFiveMinutes(door_);
      else if (scan == kScanF8)
        TakeFiveMinutes(door_);
      else if (k != 0)
        door_.localKeys.Hold(k);
      else {
        door_.localKeys.Hold(0);
        door_.localKeys.Hold(scan);
      }
    }
  }

  // True when the program has ended (and has been reaped).
  bool Block() {
    // Wakes at least once a second, when the time left next drops.
    int64_t timeout =
        TimerStarted(door_) ? MsUntilSecondsLeftDrops(door_.clock(), door_.watch.callTimer) : 1000;
    if (endMs_ >= 0) timeout = std::min(timeout, endMs_ - door_.clock().MonotonicMs());
    Waiter* waiter = door_.platform.waiter;
    if (!waiter)
      return child_.Wait(door_.HasPort() ? door_.port->InputFd() : -1, SignalWakeFd(), timeout);
    WaitSet set;
    set.line = door_.HasPort() ? door_.port.get() : nullptr;
    set.child = &child_;
    set.keyboard = keys_;
    set.timeoutMs = std::max<int64_t>(timeout, 0);
    uint8_t woke = waiter->Wait(set);
    return !child_.Running() || ((woke & kWokeByChild) && child_.Wait(-1, -1, 0));
  }

  Door& door_;
  ChildProcess& child_;
  // The sysop's keys the door reads while the program runs, if any.
  LocalKeyboard* keys_ = nullptr;
  std::optional<MonitorKeyboard> monitorKeys_;
  int64_t endMs_;
  bool sysopEnded_ = false;
  bool timedOut_ = false;
};

struct WatchedResult {
  ProgramResult program;
  bool sysopEnded = false;
};

WatchedResult RunWatched(Door& door, const CommandLine& command, ChildProcess& child,
                         bool onTerminal, int64_t limitMs) {
  if (command.empty()) return {{DosErrorFromErrno(ENOENT)}};
  ChildCommand c;
  c.program = FindProgram(command.front());
  c.args.assign(command.begin() + 1, command.end());
  c.outputToTerminal = onTerminal;
  c.prepareChild = ResetSignalsForChild;
  int result = child.Start(c);
  if (result != 0) return {{result}};
  WatchedRun run(door, child, onTerminal, limitMs);
  run.Run();
  return {{0, child.ExitCode(), run.TimedOut()}, run.SysopEnded()};
}

}  // namespace

ProgramResult RunCommandPlain(Door& door, const CommandLine& command, ChildProcess& child,
                              int64_t limitMs) {
  WatchedResult result;
  {
    TerminalHandover handover(door, OnLocalTerminal(door));
    result = RunWatched(door, command, child, OnLocalTerminal(door), limitMs);
  }
  door.screen().Touch();
  CheckCarrier(door, true);
  if (result.sysopEnded) SysopForcedExit(door);
  if (TimerStarted(door)) HeedWatch(door, TimeWatch(door, false));
  return result.program;
}

ProgramResult RunCommandPlain(Door& door, const CommandLine& command, int64_t limitMs) {
  PosixChildProcess child;
  return RunCommandPlain(door, command, child, limitMs);
}

ProgramResult RunCommandFullScreen(Door& door, const CommandLine& command, ChildProcess& child,
                                   int64_t limitMs) {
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
  WatchedResult result;
  {
    bool onTerminal = OnLocalTerminal(door);
    TerminalHandover handover(door, onTerminal);
    result = RunWatched(door, command, child, onTerminal, limitMs);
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
  if (result.sysopEnded) SysopForcedExit(door);
  HeedWatch(door, TimeWatch(door, true));
  CheckCarrier(door, true);
  return result.program;
}

ProgramResult RunCommandFullScreen(Door& door, const CommandLine& command, int64_t limitMs) {
  PosixChildProcess child;
  return RunCommandFullScreen(door, command, child, limitMs);
}

}  // namespace tarnell
