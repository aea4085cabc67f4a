// Every place the call waits in, against every event that must reach it
// there: the sysop's F10 (at the keyboard or from a monitor), a hang-up,
// the end of the caller's time, and a monitor attaching. The places: output
// stuck behind a caller who reads nothing, a pause, the -Pause- prompt, the
// @PAUSE@ prompt, chat, and a child program that hangs and ignores SIGTERM.
// All on the fake clock and line; the monitors on a real socket, served by
// the door's real wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "door/chat.h"
#include "door/display.h"
#include "door/input.h"
#include "door/line.h"
#include "door/output.h"
#include "door/program_runner.h"
#include "serial/layered_port.h"
#include "support/door_exit.h"
#include "support/fake_child_process.h"
#include "support/signals.h"
#include "tests/door/monitored_door.h"

namespace tarnell {
namespace {

// When the event comes, after the call reached its place.
constexpr int64_t kEventAtMs = 3000;

struct Call {
  MonitoredDoor m;
  FakeDoor& f = m.f;
  FakePort& line = f.Remote();
  FakeChildProcess child{f.clock};
  std::unique_ptr<MonitorClient> monitor;
  int64_t start = f.clock.MonotonicMs();

  Call() {
    f.door.program.name = "Quillan";
    child.runsForMs = -1;    // hangs...
    child.termDelayMs = -1;  // ...and ignores SIGTERM
  }
  int64_t EventAt() const { return start + kEventAtMs; }
  void AttachMonitor() {
    monitor = std::make_unique<MonitorClient>(m.server.SocketPath());
    monitor->Send(EncodeHello('A'));
  }
};

struct Place {
  const char* name;
  bool stuck;        // the caller reads nothing: no output leaves
  int64_t endsInMs;  // from the event seen to the end (a child program's grace)
  std::function<void(Call&)> enter;
};

const Place kPlaces[] = {
    {"output stuck", true, 0, [](Call& c) { SendCoded(c.f.door, "@0E@A long article...@N"); }},
    {"pause", false, 0, [](Call& c) { Pause(c.f.door, 60000); }},
    {"-Pause- prompt", false, 0, [](Call& c) { PausePrompt(c.f.door); }},
    {"@PAUSE@ prompt", false, 0, [](Call& c) { MacroPausePrompt(c.f.door, true); }},
    {"chat", false, 0, [](Call& c) { SysopChat(c.f.door); }},
    {"child program", false, kChildEndGraceMs,
     [](Call& c) { RunCommandPlain(c.f.door, {"zip"}, c.child, 120000); }},
};

// Enters the place and runs the call until it ends; its reason, or "" when
// the place returned and the call goes on. A pause only returns at a
// hang-up: the next look at the line ends the door.
std::string RunUntilEnd(Call& c, const Place& p) {
  c.line.pendingOutput = p.stuck ? 100000 : 0;
  try {
    p.enter(c);
    CheckCarrier(c.f.door, true);
  } catch (const DoorExit& e) {
    return e.reason;
  }
  return "";
}

TEST(WaitPlaces, TheSysopsF10EndsTheCallFromTheKeyboardOrAMonitor) {
  for (bool fromMonitor : {false, true}) {
    for (const Place& p : kPlaces) {
      SCOPED_TRACE(std::string(p.name) + (fromMonitor ? ", a monitor's F10" : ", local F10"));
      Call c;
      if (fromMonitor) {
        c.AttachMonitor();
        c.f.waiter.At(c.EventAt(), [&c] { c.monitor->Send(MonitorKey(kScanF10)); });
      } else {
        c.f.keyboard.PressExtended(kScanF10, c.EventAt());
      }
      EXPECT_EQ(RunUntilEnd(c, p), "The sysop ended the call (F10).");
      EXPECT_EQ(c.f.clock.MonotonicMs(), c.EventAt() + p.endsInMs);
      // The goodbye (none in chat) is offered, and a caller who reads
      // nothing holds the node half a second at most for the last words.
      int64_t ended = c.f.clock.MonotonicMs();
      CloseLine(c.f.door);
      EXPECT_LE(c.f.clock.MonotonicMs(), ended + (p.stuck ? 500 : 1000));
      EXPECT_TRUE(c.line.closed);
    }
  }
}

TEST(WaitPlaces, AHangUpEndsTheCall) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    Call c;
    c.line.HangUp(c.EventAt());
    EXPECT_EQ(RunUntilEnd(c, p), "No Carrier.");
    EXPECT_EQ(c.f.clock.MonotonicMs(), c.EventAt() + p.endsInMs);
    if (p.endsInMs > 0) {
      EXPECT_EQ(c.child.kills, 1);
    }
  }
}

// A signal stays for the rest of the process, so each case runs in a child
// of its own, with an alarm for a wait that would never end.
TEST(WaitPlacesDeathTest, ASighupOrSigtermEndsTheCall) {
  struct Signal {
    int sig;
    const char* reason;
  } signals[] = {{SIGHUP, "No Carrier."}, {SIGTERM, "The door was told to end."}};
  for (const Signal& s : signals) {
    for (const Place& p : kPlaces) {
      SCOPED_TRACE(std::string(p.name) + ", " + s.reason);
      EXPECT_EXIT(
          {
            alarm(20);
            InstallDoorSignals();
            Call c;
            c.f.waiter.At(c.EventAt(), [&s] { raise(s.sig); });
            std::string reason = RunUntilEnd(c, p);
            int64_t after = c.f.clock.MonotonicMs() - c.EventAt();
            std::fprintf(stderr, "\"%s\" %lld ms after the signal\n", reason.c_str(),
                         static_cast<long long>(after));
            std::exit(reason == s.reason && after == p.endsInMs ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
}

TEST(WaitPlaces, TheEndOfTheCallersTimeEndsTheCall) {
  for (const Place& p : kPlaces) {
    // A pause leaves the time alone: it is seconds long, and the wait after
    // it looks at the time.
    if (std::string(p.name) == "pause") continue;
    SCOPED_TRACE(p.name);
    Call c;
    c.f.door.watch.callTimer = StartTimer(c.f.clock, 120);
    int64_t expiry = c.start + 120000;
    EXPECT_EQ(RunUntilEnd(c, p), "Time Limit Expired.");
    // In the second it runs out (the time left is counted in whole
    // seconds), and a child's grace.
    EXPECT_GE(c.f.clock.MonotonicMs(), expiry - 1000 + p.endsInMs);
    EXPECT_LE(c.f.clock.MonotonicMs(), expiry + p.endsInMs);
  }
}

TEST(WaitPlaces, AMonitorAttachingGetsItsFirstFrameAtOnce) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.name);
    Call c;
    c.f.screen.Write("The article so far");
    c.f.waiter.At(c.EventAt(), [&c] { c.AttachMonitor(); });
    // A look at what the monitor got, well inside a frame time.
    std::vector<MonitorFrame> got;
    c.f.waiter.At(c.EventAt() + 10, [&c, &got] { got = c.monitor->Frames(); });
    c.line.HangUp(c.EventAt() + 1000);
    // The place went on waiting after the monitor came; the hang-up ended it.
    EXPECT_EQ(RunUntilEnd(c, p), "No Carrier.");
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].type, MonitorMsg::kStatus);
    EXPECT_EQ(got[1].type, MonitorMsg::kCells);
    EXPECT_EQ(c.m.server.Attached(), 1u);
  }
}

// A line whose every byte read takes the clock a millisecond on.
class ClockedReads final : public LayeredPort {
 public:
  ClockedReads(std::unique_ptr<Port> inner, FakeClock& clock)
      : LayeredPort(std::move(inner), clock), clock_(clock) {}
  size_t PutString(std::string_view bytes) override { return inner_->PutString(bytes); }
  size_t OutputWaiting() override { return inner_->OutputWaiting(); }
  bool CharReady() override { return inner_->CharReady(); }
  int GetChar() override {
    clock_.Advance(1);
    return inner_->GetChar();
  }
  int ReadByte(int64_t timeoutMs) override { return inner_->ReadByte(timeoutMs); }
  void PurgeInput() override { inner_->PurgeInput(); }

 private:
  size_t InnerLevel(size_t level) override { return level; }
  FakeClock& clock_;
};

// A caller who types without pause (a paste, a hostile caller) keeps a
// key waiting at every look: the sysop's F10 is still read at once, at a
// prompt and in chat, and an ordinary key of the sysop's is not lost.
TEST(WaitPlaces, TheSysopsF10ReachesTheCallThroughACallersFlood) {
  struct Where {
    const char* name;
    std::function<void(Door&)> keys;  // reads keys as the place does
  } wheres[] = {
      {"a prompt",
       [](Door& d) {
         for (;;) GetKey(d, false);
       }},
      {"chat", [](Door& d) { SysopChat(d); }},
  };
  for (const Where& w : wheres) {
    SCOPED_TRACE(w.name);
    FakeDoor f;
    FakePort& line = f.Remote();
    line.Feed(std::string(5000, 'x'));
    f.keyboard.PressExtended(kScanF10);
    try {
      w.keys(f.door);
    } catch (const DoorExit& e) {
      EXPECT_EQ(e.reason, "The sysop ended the call (F10).");
    }
    EXPECT_GT(line.InputWaiting(), 4990u);
  }
  // A monitor's F10 too: the monitors are looked at between the caller's
  // keys, a frame time apart (each key read here takes a millisecond).
  for (const Where& w : wheres) {
    SCOPED_TRACE(std::string(w.name) + ", a monitor's F10");
    Call c;
    c.f.door.port = std::make_unique<ClockedReads>(std::move(c.f.door.port), c.f.clock);
    c.line.Feed(std::string(5000, 'x'));
    c.AttachMonitor();
    c.monitor->Send(MonitorKey(kScanF10));
    try {
      w.keys(c.f.door);
    } catch (const DoorExit& e) {
      EXPECT_EQ(e.reason, "The sysop ended the call (F10).");
    }
    EXPECT_LE(c.f.clock.MonotonicMs() - c.start, 2 * MonitorServer::kFrameIntervalMs);
  }
  // Keys typed on both sides at once all come, one side's in its order.
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("abc");
  f.keyboard.Type("XY");
  std::string got;
  for (int i = 0; i < 5; ++i)
    got += static_cast<char>(GetKey(f.door, false, LetterCase::kAsTyped).character);
  std::string callers, sysops;
  for (char ch : got) (ch >= 'a' ? callers : sysops) += ch;
  EXPECT_EQ(callers, "abc");
  EXPECT_EQ(sysops, "XY");
}

class TerminalPresenter final : public Presenter {
 public:
  void Present(const Screen&) override {}
  void Suspend() override {}
  void Resume() override {}
  void Shutdown() override {}
};

TEST(WaitPlaces, AChildProgramOnTheSysopsTerminalLeavesItsKeysButNotTheMonitors) {
  Call c;
  TerminalPresenter terminal;
  c.f.door.platform.presenter = &terminal;
  // The terminal's keys are the program's: the door reads none of them.
  c.f.keyboard.PressExtended(kScanF10, c.start + 1000);
  c.AttachMonitor();
  c.f.waiter.At(c.EventAt(), [&c] { c.monitor->Send(MonitorKey(kScanF10)); });
  EXPECT_EQ(RunUntilEnd(c, kPlaces[5]), "The sysop ended the call (F10).");
  EXPECT_EQ(c.f.clock.MonotonicMs(), c.EventAt() + kChildEndGraceMs);
  EXPECT_TRUE(c.child.started.at(0).outputToTerminal);
  EXPECT_TRUE(c.f.keyboard.KeyPressed());
}

}  // namespace
}  // namespace tarnell
