// How a call ends, on the real door: the last words on standard error for
// every kind of end, the sysop's lines in a BBS's log, and a caller who
// stops reading (XOFF on a line with XON/XOFF flow control), who cannot hold
// the node.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/common/door_fixture.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 5000;
using qtest::kF10;

struct End {
  const char* what;
  std::function<void(PtyCaller&)> act;
  std::string why;
};

// On the sysop's own terminal (the caller on a second pty), after the
// terminal is put back: one line, why the call ended. The sysop's lines do
// not go there too: that terminal showed them already.
TEST(LastWords, EveryEndIsNamedOnTheSysopsTerminal) {
  const End ends[] = {
      {"Q", [](PtyCaller& d) { d.Send("Q\r"); }, "The caller quit."},
      {"hang-up", [](PtyCaller& d) { d.HangUp(); }, "No Carrier."},
      {"F10", [](PtyCaller& d) { d.SendLocal(kF10); }, "The sysop ended the call (F10)."},
      {"SIGTERM", [](PtyCaller& d) { d.Kill(SIGTERM); }, "The door was told to end."},
  };
  for (const End& e : ends) {
    DoorDirs dirs;
    qtest::WriteDoorSys(dirs.node());
    auto options = dirs.CallOptions();
    options.lineOnSecondPty = true;
    PtyCaller door(options);
    ASSERT_TRUE(door.WaitFor("]: ? ", kWait)) << e.what;
    ASSERT_TRUE(door.WaitForLocal("Time Left", kWait)) << e.what;
    e.act(door);
    auto status = door.WaitExit(15000);
    ASSERT_TRUE(status) << e.what;
    EXPECT_EQ(status->code, 0) << e.what;
    const std::string& local = door.LocalBytes();
    std::string words = "quillan: node 1: " + e.why + " Exit code 0.";
    EXPECT_NE(local.find(words), std::string::npos) << e.what << ": " << door.local().Dump();
    EXPECT_TRUE(door.local().Contains(words)) << e.what << ": " << door.local().Dump();
    EXPECT_EQ(local.find("quillan: node 1: No Carrier.\r\n"), std::string::npos) << e.what;
  }
}

// A LOCAL call: the door's terminal is the sysop's and there is no
// caller's line, so the last words follow the cleared screen there.
TEST(LastWords, ALocalCallEndsWithThemOnTheTerminal) {
  for (const End& e :
       {End{"Q", [](PtyCaller& d) { d.Send("Q\r"); }, "The caller quit."},
        End{"F10", [](PtyCaller& d) { d.Send(kF10); }, "The sysop ended the call (F10)."}}) {
    DoorDirs dirs;
    PtyCaller door(dirs.CallOptions({"LOCAL"}));
    ASSERT_TRUE(door.WaitFor("]: ? ", kWait)) << e.what << door.caller().Dump();
    e.act(door);
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status) << e.what;
    EXPECT_EQ(status->code, 0) << e.what;
    std::string words = "quillan: " + e.why + " Exit code 0.";
    EXPECT_TRUE(door.caller().Contains(words)) << e.what << ": " << door.caller().Dump();
  }
}

// Headless under a BBS that keeps the door's standard error in a log: the
// sysop's lines, one each with the node, then the last words.
TEST(SysopLog, AHangUpIsInTheBbssLog) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  auto options = dirs.CallOptions();
  options.stderrPath = dirs.root() + "/door.err";
  PtyCaller door(options);
  ASSERT_TRUE(door.WaitFor("]: ? ", kWait));
  door.HangUp();
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(qtest::ReadWholeFile(options.stderrPath),
            "quillan: node 1: caller's terminal: code page 437 (cursor report)\n"
            "quillan: node 1: No Carrier.\n"
            "quillan: node 1: No Carrier. Exit code 0.\n");
}

// The caller stops the line with XOFF and never lets it go on; the help
// text cannot leave. The door still answers the line's end and the
// sysop's keys while it waits for room.
struct StoppedCaller : ::testing::Test {
  DoorDirs dirs;
  std::unique_ptr<PtyCaller> door;
  // The caller's time; the one-minute case waits for it to run out.
  virtual int Minutes() const { return 60; }
  void SetUp() override {
    qtest::WriteDoorSys(dirs.node(), qtest::DoorSys().Set(19, std::to_string(Minutes())));
    dirs.WriteDoorFile("QUILLAN.CFG", "1\r\n\r\n");  // XON/XOFF flow control
    auto options = dirs.CallOptions();
    options.lineOnSecondPty = true;
    door = std::make_unique<PtyCaller>(options);
    ASSERT_TRUE(door->WaitFor("]: ? ", kWait));
    ASSERT_TRUE(door->WaitForLocal("Time Left", kWait));
    ASSERT_TRUE(door->Send("\x13"));  // XOFF
    ASSERT_TRUE(door->Send("?\r"));
    // The door is stuck in the help text's first page: its screen shows
    // the start of it, and the page's end never comes.
    ASSERT_TRUE(door->WaitForLocal("?", kWait));
    door->Pump(500);
    ASSERT_FALSE(door->local().Contains("-Pause-")) << door->local().Dump();
  }
};

TEST_F(StoppedCaller, TheSysopsF10EndsTheCall) {
  ASSERT_TRUE(door->SendLocal(kF10));
  // The line's last bytes wait up to ten seconds for a caller who cannot
  // take them.
  auto status = door->WaitExit(20000);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(door->LocalBytes().find("The sysop ended the call (F10)."), std::string::npos);
}

TEST_F(StoppedCaller, AHangUpEndsTheCall) {
  door->HangUp();
  auto status = door->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(door->LocalBytes().find("quillan: node 1: No Carrier. Exit code 0."),
            std::string::npos);
}

// A one-minute call whose caller stops reading ends when the minute is up,
// as it would at a prompt (the line is then given ten seconds for what the
// door still holds for it).
struct StoppedOneMinuteCaller : StoppedCaller {
  int Minutes() const override { return 1; }
};

TEST_F(StoppedOneMinuteCaller, EndsWhenTheTimeIsUsedUp) {
  auto status = door->WaitExit(120000);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(door->LocalBytes().find("quillan: node 1: Time Limit Expired. Exit code 0."),
            std::string::npos)
      << door->local().Dump();
}

}  // namespace
