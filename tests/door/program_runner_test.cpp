// The program runner around a child: with a scripted child on the fake
// clock (the screen, cursor, line and time steps, the end of the program
// when the carrier drops or the time runs out) and with real programs.
#include "door/program_runner.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "door/cursor.h"
#include "door/fake_platform.h"
#include "door/poll_waiter.h"
#include "serial/fd_port.h"
#include "support/clock_text.h"
#include "support/fake_child_process.h"
#include "tests/common/file_wait.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

using Cells = Screen::CellArray;

class CountingPresenter final : public Presenter {
 public:
  void Present(const Screen&) override { ++presents; }
  void Suspend() override { ++suspends; }
  void Resume() override { ++resumes; }
  void Shutdown() override {}
  int presents = 0, suspends = 0, resumes = 0;
};

struct RunnerTest : ::testing::Test {
  FakeDoor f;
  FakeChildProcess child{f.clock};
  RunnerTest() {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c)
        f.screen.At(r, c) = Cell{static_cast<uint8_t>('A' + (r * 3 + c) % 26), 0x1E};
    f.screen.SetWindow(1, 1, 80, 23);
    f.screen.GotoXY(17, 9);
    f.screen.SetAttr(0x0B);
    RestoreCursor(f.door);
  }
  std::string Output() { return f.opener.opened ? f.line().Output() : ""; }
};

TEST_F(RunnerTest, FullScreenRunsTheProgramOnAClearedScreenAndPutsEverythingBack) {
  FakePort& line = f.Remote();
  Cells before = f.screen.Cells();
  bool checked = false;
  child.runsForMs = 2500;
  child.onStart = [&] {
    checked = true;
    EXPECT_FALSE(line.active);
    EXPECT_EQ(f.screen.Shape(), Screen::CursorShape::kNormal);
    EXPECT_EQ(f.screen.RowText(1), std::string(80, ' '));
    EXPECT_EQ(f.screen.RowText(25), std::string(80, ' '));
    EXPECT_EQ(f.screen.At(25, 80).attr, 7);
    EXPECT_EQ(f.screen.Window().bottom, 25);
  };
  // The time display is drawn again even though it has not moved.
  f.door.watch.lastShownSeconds = SecondsLeft(f.clock, f.door.watch.callTimer) - 100;

  EXPECT_EQ(
      RunCommandFullScreen(f.door, {"/usr/bin/zip", "-q", "a 'b.ZIP", "X.LGR"}, child).startError,
      0);
  EXPECT_TRUE(checked);
  ASSERT_EQ(child.started.size(), 1u);
  EXPECT_EQ(child.started[0].program, "/usr/bin/zip");
  EXPECT_EQ(child.started[0].args, (std::vector<std::string>{"-q", "a 'b.ZIP", "X.LGR"}));
  EXPECT_FALSE(child.started[0].outputToTerminal);  // nobody watches the local screen
  EXPECT_NE(child.started[0].prepareChild, nullptr);
  EXPECT_TRUE(line.active);
  EXPECT_EQ(line.deactivations, 1);
  EXPECT_EQ(f.door.writer.SavedCount(), 0u);
  Cells after = f.screen.Cells();
  before[23 * 80 + 70] = after[23 * 80 + 70];  // the time at row 24, column 71...
  for (int c = 70; c < 78; ++c) before[23 * 80 + c] = after[23 * 80 + c];
  EXPECT_EQ(after, before);
  EXPECT_EQ(f.screen.RowText(24, 71, 8),
            DurationText(SecondsLeft(f.clock, f.door.watch.callTimer)));
  EXPECT_EQ(f.screen.Window().top, 1);
  EXPECT_EQ(f.screen.Window().bottom, 23);
  EXPECT_EQ(f.screen.CursorCol(), 17);
  EXPECT_EQ(f.screen.CursorRow(), 9);
  EXPECT_EQ(f.screen.Attr(), 0x0B);
  EXPECT_EQ(f.screen.Shape(), Screen::CursorShape::kInsert);
  EXPECT_EQ(Output(), "");  // the caller sees nothing
  // It woke about once a second while the program ran, no more.
  EXPECT_LE(child.waits, 4);
}

TEST_F(RunnerTest, AHiddenCursorStaysHiddenAndALocalCallTouchesNoLine) {
  HideCursor(f.door);
  EXPECT_EQ(RunCommandFullScreen(f.door, {"true"}, child).startError, 0);
  EXPECT_EQ(f.screen.Shape(), Screen::CursorShape::kHidden);
}

TEST_F(RunnerTest, TheStartResult) {
  // No program at all starts nothing.
  EXPECT_EQ(RunCommandPlain(f.door, {}, child).startError, 2);
  EXPECT_TRUE(child.started.empty());

  // A program that cannot start: its DOS error, and everything put back as
  // after a run.
  FakePort& line = f.Remote();
  Cells before = f.screen.Cells();
  child.startResult = 2;
  f.door.watch.lastShownSeconds = SecondsLeft(f.clock, f.door.watch.callTimer);
  f.door.writer.WriteAt(DurationText(f.door.watch.lastShownSeconds), 24, 71, 0x1E);
  before = f.screen.Cells();
  EXPECT_EQ(RunCommandFullScreen(f.door, {"zip"}, child).startError, 2);
  EXPECT_EQ(f.screen.Cells(), before);
  EXPECT_TRUE(line.active);
  EXPECT_EQ(line.deactivations, 1);
  EXPECT_EQ(RunCommandPlain(f.door, {"zip"}, child).startError, 2);
}

TEST_F(RunnerTest, TheLocalTerminalIsHandedToTheProgram) {
  CountingPresenter presenter;
  f.door.platform.presenter = &presenter;
  child.onStart = [&] { EXPECT_EQ(presenter.suspends, presenter.resumes + 1); };
  EXPECT_EQ(RunCommandFullScreen(f.door, {"zip"}, child).startError, 0);
  EXPECT_TRUE(child.started[0].outputToTerminal);
  EXPECT_EQ(presenter.suspends, 1);
  EXPECT_EQ(presenter.resumes, 1);
  EXPECT_EQ(RunCommandPlain(f.door, {"zip"}, child).startError, 0);
  EXPECT_EQ(presenter.resumes, 2);
}

TEST_F(RunnerTest, PlainLeavesTheScreenAndTheLineAlone) {
  FakePort& line = f.Remote();
  Cells before = f.screen.Cells();
  child.runsForMs = 1500;
  child.onStart = [&] {
    EXPECT_TRUE(line.active);
    EXPECT_EQ(f.door.writer.SavedCount(), 0u);
    EXPECT_EQ(f.screen.Cells(), before);
  };
  EXPECT_EQ(RunCommandPlain(f.door, {"zip"}, child).startError, 0);
  EXPECT_EQ(line.deactivations, 0);
  EXPECT_EQ(f.screen.CursorCol(), 17);
}

TEST_F(RunnerTest, ACarrierLostWhileTheProgramRunsEndsProgramAndDoor) {
  struct Case {
    int64_t termDelayMs;  // -1: the program ignores SIGTERM
    int kills;
  } cases[] = {{200, 0}, {-1, 1}};
  for (const Case& c : cases) {
    FakeDoor door;
    FakeChildProcess program(door.clock);
    FakePort& line = door.Remote();
    program.runsForMs = -1;
    program.termDelayMs = c.termDelayMs;
    int64_t hangUp = door.clock.MonotonicMs() + 3000;
    line.HangUp(hangUp);
    EXPECT_THROW(RunCommandFullScreen(door.door, {"zip"}, program), DoorExit);
    EXPECT_EQ(program.terminates, 1);
    EXPECT_EQ(program.kills, c.kills);
    EXPECT_FALSE(program.Running());
    // Noticed at once, ended at once or after the grace.
    int64_t grace = c.termDelayMs < 0 ? kChildEndGraceMs : c.termDelayMs;
    EXPECT_GE(program.endedAtMs, hangUp + grace);
    EXPECT_LE(program.endedAtMs, hangUp + grace);
    EXPECT_LE(program.endedAtMs, hangUp + 1000);
    EXPECT_TRUE(line.active);
    EXPECT_EQ(door.door.writer.SavedCount(), 0u);
    EXPECT_NE(door.screen.RowText(door.screen.CursorRow() - 1).find("No Carrier."),
              std::string::npos);
  }
}

TEST_F(RunnerTest, TheEndOfTheTimeWhileTheProgramRunsEndsProgramAndDoor) {
  FakePort& line = f.Remote();
  f.door.watch.callTimer = StartTimer(f.clock, 10);
  child.runsForMs = -1;
  child.termDelayMs = 100;
  EXPECT_THROW(RunCommandFullScreen(f.door, {"zip"}, child), DoorExit);
  EXPECT_EQ(child.terminates, 1);
  EXPECT_FALSE(child.Running());
  // The line was back in use for the last words.
  EXPECT_NE(line.Output().find("Time Limit Expired"), std::string::npos);
  EXPECT_LE(child.waits, 14);
}

TEST_F(RunnerTest, PlainAlsoEndsTheProgramWhenTheLineDrops) {
  FakePort& line = f.Remote();
  child.runsForMs = -1;
  line.HangUp(f.clock.MonotonicMs() + 1500);
  EXPECT_THROW(RunCommandPlain(f.door, {"zip"}, child), DoorExit);
  EXPECT_EQ(child.terminates, 1);
  EXPECT_FALSE(child.Running());
}

TEST_F(RunnerTest, AProgramPastItsTimeLimitIsEndedAndTheCallGoesOn) {
  f.Remote();
  child.runsForMs = -1;
  child.termDelayMs = -1;  // hangs, and ignores SIGTERM
  int64_t start = f.clock.MonotonicMs();
  ProgramResult r = RunCommandPlain(f.door, {"zip"}, child, 120000);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_EQ(child.kills, 1);
  EXPECT_EQ(child.endedAtMs, start + 120000 + kChildEndGraceMs);
  // A program that ends in time is no timed-out one.
  FakeChildProcess quick(f.clock);
  quick.runsForMs = 1000;
  EXPECT_EQ(RunCommandPlain(f.door, {"zip"}, quick, 120000), (ProgramResult{0, 0}));
}

TEST_F(RunnerTest, TheSysopsF10EndsTheProgramAndTheCall) {
  FakePort& line = f.Remote();
  f.door.program.name = "Quillan";
  child.runsForMs = -1;
  child.termDelayMs = -1;
  int64_t start = f.clock.MonotonicMs();
  f.keyboard.Type("x", start + 1000);  // held for the next key read
  f.keyboard.PressExtended(kScanF10, start + 2000);
  try {
    RunCommandFullScreen(f.door, {"zip"}, child);
    ADD_FAILURE() << "the call went on";
  } catch (const DoorExit& e) {
    EXPECT_EQ(e.reason, "The sysop ended the call (F10).");
  }
  EXPECT_EQ(child.endedAtMs, start + 2000 + kChildEndGraceMs);
  EXPECT_NE(line.Output().find("Thank you for using Quillan."), std::string::npos);
  EXPECT_TRUE(line.active);
  EXPECT_EQ(f.door.localKeys.ReadKey(), 'x');
}

// --- with real programs ---

TEST(RunnerWithPrograms, RunsTheProgramFromPathWithItsArgumentsAsTheyStand) {
  FakeDoor f;
  qtest::TempDir dir;
  // Every argument arrives as one word, quotes and $(...) included.
  std::string tricky = "it's $(touch " + dir.Path("PWNED") + "); *";
  EXPECT_EQ(RunCommandFullScreen(
                f.door, {"sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", tricky, dir.Path("it")}),
            (ProgramResult{0, 0}));
  EXPECT_EQ(dir.Read("it"), tricky);
  EXPECT_FALSE(dir.Exists("PWNED"));
  // The program ran, and its own exit code is handed back for its caller
  // to judge.
  EXPECT_EQ(RunCommandFullScreen(f.door, {"false"}), (ProgramResult{0, 1}));
  EXPECT_EQ(RunCommandPlain(f.door, {"sh", "-c", "exit 12"}), (ProgramResult{0, 12}));
  EXPECT_EQ(RunCommandFullScreen(f.door, {dir.Path("no-such-program")}).startError, 2);
  EXPECT_EQ(RunCommandPlain(f.door, {"no-such-program-anywhere"}).startError, 2);
}

TEST(FindProgram, LooksUpABareNameInPath) {
  qtest::TempDir dir;
  dir.Write("tool", "#!/bin/sh\n");
  dir.Write("plain", "not executable");
  ASSERT_EQ(chmod(dir.Path("tool").c_str(), 0755), 0);
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", ("/nonexistent:" + dir.path()).c_str(), 1);
  EXPECT_EQ(FindProgram("tool"), dir.Path("tool"));
  EXPECT_EQ(FindProgram("plain"), "plain");  // not executable: not found
  EXPECT_EQ(FindProgram("missing"), "missing");
  EXPECT_EQ(FindProgram("./tool"), "./tool");  // a path is taken as it is
  setenv("PATH", old.c_str(), 1);
}

// The check's look-up: the same search, with nothing found as "" and no PATH
// at all as the runner's default.
TEST(FindProgram, SearchPathGivesWhatTheRunnerWouldStart) {
  qtest::TempDir dir;
  dir.Write("tool", "#!/bin/sh\n");
  ASSERT_EQ(chmod(dir.Path("tool").c_str(), 0755), 0);
  std::string path = "/nonexistent:" + dir.path();
  EXPECT_EQ(SearchPath(path.c_str(), "tool"), dir.Path("tool"));
  EXPECT_EQ(SearchPath(path.c_str(), "missing"), "");
  EXPECT_EQ(SearchPath(nullptr, "sh"), "/usr/bin/sh");
}

TEST(RunnerWithShell, TheProgramIsKilledWhenTheCarrierDrops) {
  // A door on the real clock: the five seconds' grace are real ones.
  SystemClock clock;
  Screen screen;
  NoKeyboard keyboard;
  PollWaiter waiter(nullptr, screen);
  Platform platform;
  platform.clock = &clock;
  platform.screen = &screen;
  platform.keyboard = &keyboard;
  platform.waiter = &waiter;
  Door door(platform);
  door.watch.callTimer = StartTimer(clock, 3600);
  qtest::TempDir dir;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  door.port = std::make_unique<FdPort>(sv[0], sv[0], clock, true);
  // The caller hangs up once the program is under way: its sleeper's pid
  // written whole.
  long sleeper = -1;
  std::thread caller([&] {
    sleeper = qtest::WaitForNumber(dir.Path("pid"), 20000);
    close(sv[1]);
  });
  PosixChildProcess child;
  // The program and what it started ignore SIGTERM: only the kill ends them.
  std::string script = "trap '' TERM; sleep 30 & echo $! > '" + dir.Path("pid") + "'; wait";
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(RunCommandFullScreen(door, {"/bin/sh", "-c", script}, child), DoorExit);
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(child.Running());
  ASSERT_GT(sleeper, 0) << "the program wrote no pid";
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(sleeper), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);  // the sleeper ended too
    close(fd);
  }
}

}  // namespace
}  // namespace tarnell
