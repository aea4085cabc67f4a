#include "door/line.h"

#include <algorithm>
#include <cstdlib>

#include "door/call_line_waits.h"
#include "door/call_wait.h"
#include "door/caller_port.h"
#include "door/caller_terminal.h"
#include "serial/kit_status.h"
#include "support/signals.h"
#include "support/text.h"

namespace tarnell {
// Replaces the whole call record, so it belongs before anything that fills it.
void InitDoorLibrary(Door& door) {
  door.call = CallInfo{};
  door.macros.clear();
}

void SetAutoLogoff(Door& door, bool on) {
  door.autoLogoff = on;
  // Without a port only the flag is stored.
  if (door.HasPort()) door.port->SetDropOnClose(on);
}

namespace {

// The caller's terminal is found out on the raw line, before the text layer
// that speaks its characters goes over it; the keys typed meanwhile come
// first through that layer. Its wait is the call's: the monitors and a
// hang-up are served during it, and the sysop's keys wait for the call's
// first wait after it.
std::unique_ptr<Port> TextLine(Door& door, std::unique_ptr<Port> line) {
  CallLineWaits waits(door, SysopKeys::kLeave);
  std::optional<TerminalChoice> choice =
      ChooseCallerTerminal(*line, door.clock(), door.call, std::getenv("TARNELL_UTF8"), &waits);
  // A line that went during the probe: the carrier check ends the call.
  if (!choice) choice = TerminalChoice{false, "the line went", {}};
  SysopLine(door, TerminalChoiceLine(*choice));
  door.call.utf8 = choice->utf8;
  auto port = std::make_unique<CallerPort>(std::move(line), door.clock(), choice->utf8);
  port->TypedAhead(std::move(choice->typed));
  return port;
}

}  // namespace

void OpenLine(Door& door, std::function<void()> infoScreenHook) {
  door.program.version = Cut(door.program.version + " IM", 10);
  door.program.infoScreen = std::move(infoScreenHook);
  if (!door.term.localMode) {
    CallInfo& c = door.call;
    if (c.lockedRate == 0) c.lockedRate = c.baudRate;
    // The IRQ and base address of the old UART drivers are read for
    // compatibility with BBS set-ups that export them; the kernel owns the
    // hardware here, so they change nothing.
    const char* irq = std::getenv("WCIRQID");
    const char* base = std::getenv("WCBASEID");
    (void)irq;
    (void)base;
    LineSettings settings{c.lockedRate,      c.parity,   c.dataBits,  c.stopBits,
                          c.flowControlMode, c.commType, c.commHandle};
    KitCode failed = KitCode::kPortOpenFailed;
    if (door.platform.lineOpener) {
      auto opened = door.platform.lineOpener->Open(settings);
      if (opened)
        door.port = std::move(*opened);
      else
        failed = opened.error();
    }
    if (door.port) door.lineState = LineState::kOpen;
    std::string note =
        door.platform.lineOpener ? door.platform.lineOpener->TakeNote() : std::string();
    if (!note.empty()) SysopLine(door, note);
    if (!door.port) {
      door.lineState = LineState::kFailed;
      door.term.localMode = true;
      std::string error = "Async Status Error= " + NumberText(KitNumber(failed));
      SysopLine(door, error);
      SysopPause(door, 3000);
      EndDoor(0, "The caller's line could not be opened" + (note.empty() ? "" : ": " + note) +
                     " (" + error + ").");
    }
    door.port = TextLine(door, std::move(door.port));
    door.port->SetModemLines(true, true);
  }
  SetAutoLogoff(door, false);
}

namespace {

// The last words get a second to be read; words still on their way are
// waited for while they move, up to ten seconds in all; a caller who takes
// nothing for half a second is reading nothing, and the node is not held
// for the words any longer.
constexpr int64_t kLastWordsMs = 1000;
constexpr int64_t kLastWordsLimitMs = 10000;
constexpr int64_t kLastWordsStuckMs = 500;

void LetLastWordsGo(Door& door) {
  Port& port = *door.port;
  Clock& clock = door.clock();
  const int64_t start = clock.MonotonicMs();
  int64_t moved = start;
  size_t last = port.OutputWaiting();
  for (;;) {
    if (PendingSignal() != DoorSignal::kNone || !port.CarrierDetect()) return;
    int64_t now = clock.MonotonicMs();
    size_t waiting = port.OutputWaiting();
    if (waiting < last) moved = now;
    last = waiting;
    int64_t until = waiting == 0 ? start + kLastWordsMs
                                 : std::min(moved + kLastWordsStuckMs, start + kLastWordsLimitMs);
    if (now >= until) return;
    if (!door.platform.waiter) {
      port.WaitOutput(0, until - now);
      if (port.OutputWaiting() == 0) DelayMs(clock, start + kLastWordsMs - clock.MonotonicMs());
      return;
    }
    WaitSet set;
    set.line = &port;
    if (waiting > 0) set.outputLevel = 0;
    set.timeoutMs = until - now;
    door.platform.waiter->Wait(set);
  }
}

}  // namespace

void CloseLine(Door& door) {
  if (door.term.localMode || !door.port) return;
  // Let the last words reach the caller, unless nobody is there to read them.
  if (door.port->CarrierDetect()) LetLastWordsGo(door);
  door.port->Close();
}

bool CheckCarrier(Door& door, bool abortIfLost) {
  if (PendingSignal() == DoorSignal::kTerminate) EndDoor(0, "The door was told to end.");
  // A hang-up signal counts as a lost carrier even in local mode or without a port, so it is
  // tested ahead of both.
  bool hungUp = PendingSignal() == DoorSignal::kHangUp;
  if (!hungUp && (door.term.localMode || !door.port)) return true;
  if (!hungUp && door.port->CarrierDetect()) return true;
  if (!abortIfLost) return false;
  SysopLine(door, "No Carrier.");
  SysopPause(door, 1000);
  EndDoor(0, "No Carrier.");
}

}  // namespace tarnell
