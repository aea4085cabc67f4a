// The call watchdog with a fake clock: the time display, the one warning, the
// end of the time, the sysop's time keys, inactivity and the forced exit.
#include <gtest/gtest.h>

#include "door/fake_platform.h"
#include "door/input.h"
#include "door/output.h"
#include "door/watchdog.h"

namespace tarnell {
namespace {

// Drives the door's time checks and key reading against a fake clock, screen, keyboard and line,
// so minutes of call time pass without real waiting. Countdown tests set the call timer first,
// then step passes through Watch, which reads the seconds left, runs one pass and moves the clock
// on. GetKey tests queue keys instead, some due at a later clock time, and measure how far the
// clock moved. The end of a call shows up as a DoorExit, and what the caller was told is read from
// the fake line's output.
const std::string kWarning = "Please Exit your time is about to expire...";
const std::string kExpired = "Time Limit Expired";

// One watchdog pass acted on, as every caller of the watchdog acts on it.
void WatchPass(FakeDoor& f, bool force) {
  HeedWatch(f.door, TimeWatch(f.door, force));
}

// Runs watchdog passes once a second until the door ends or `seconds` pass;
// returns the seconds left that each message first appeared at.
struct WatchRun {
  // -1 means the event did not happen during the run.
  int64_t warnedAt = -1, endedAt = -1;
};
WatchRun Watch(FakeDoor& f, FakePort& line, int seconds) {
  WatchRun r;
  for (int i = 0; i <= seconds; ++i) {
    // Read before the pass, because a pass that ends the call throws and the catch still needs the
    // time it ended at.
    int64_t left = SecondsLeft(f.clock, f.door.watch.callTimer);
    try {
      WatchPass(f, false);
    } catch (const DoorExit&) {
      r.endedAt = left;
      return r;
    }
    // The output keeps growing and holds the warning from then on, so only the first sighting is
    // recorded.
    if (r.warnedAt < 0 && line.Output().find(kWarning) != std::string::npos) r.warnedAt = left;
    f.clock.Advance(1000);
  }
  return r;
}

TEST(TimeWatch, WarningAndEndWithoutReserve) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.door.watch.callTimer = StartTimer(f.clock, 60);
  f.door.watch.reserveMinutes = 0;
  WatchRun r = Watch(f, line, 70);
  EXPECT_EQ(r.warnedAt, 59);
  EXPECT_EQ(r.endedAt, 0);
  EXPECT_NE(line.Output().find(kExpired), std::string::npos);
}

TEST(TimeWatch, WarningAndEndWithTheLibrarysReserve) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.door.watch.callTimer = StartTimer(f.clock, 600);
  f.door.watch.reserveMinutes = 2;
  WatchRun r = Watch(f, line, 600);
  // The two reserve minutes shift both points by 120 seconds: the warning comes at 120 + 59 = 179,
  // and the call ends at the first second below 120.
  EXPECT_EQ(r.warnedAt, 179);
  EXPECT_EQ(r.endedAt, 119);
}

TEST(TimeWatch, ShowsTheTimeLeftOnTheStatusRow) {
  FakeDoor f;
  f.door.watch.callTimer = StartTimer(f.clock, 3548);  // tick rounding shows one second less
  WatchPass(f, true);
  EXPECT_EQ(f.screen.RowText(24, 71, 8), "00:59:07");
  EXPECT_EQ(f.screen.At(24, 71).attr, 0x1E);
}

TEST(TimeWatch, FiveMoreMinutesInTheLastMinuteBringNoSecondWarning) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.door.watch.callTimer = StartTimer(f.clock, 50);
  WatchPass(f, false);
  ASSERT_NE(line.Output().find(kWarning), std::string::npos);
  // Drains the first warning; Watch searches all output still held and would otherwise take it for
  // a second one.
  line.TakeOutput();
  AddFiveMinutes(f.door);
  WatchPass(f, false);
  // 50 + 300 = 350 seconds, which is 5:50.
  EXPECT_EQ(f.screen.RowText(24, 71, 8), "00:05:50");
  WatchRun r = Watch(f, line, 400);
  EXPECT_EQ(r.warnedAt, -1);
  EXPECT_EQ(r.endedAt, 0);
}

TEST(TimeWatch, FiveMinutesLessWithFourLeftEndsTheCall) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.door.watch.callTimer = StartTimer(f.clock, 240);
  WatchPass(f, false);
  TakeFiveMinutes(f.door);
  // 240 - 300 puts the timer a minute past its end, so the very next pass ends the call.
  EXPECT_THROW(WatchPass(f, false), DoorExit);
  EXPECT_NE(line.Output().find(kExpired), std::string::npos);
}

TEST(GetKey, SysopTimeKeysMoveTheClock) {
  FakeDoor f;
  f.door.watch.callTimer = StartTimer(f.clock, 600);
  f.keyboard.PressExtended(kScanF7);
  // GetKey acts on the time key without returning it, so an ordinary key must follow to let the
  // call return.
  f.keyboard.Type("x");
  GetKey(f.door, false);
  EXPECT_EQ(f.screen.RowText(24, 71, 8), "00:15:00");
  f.keyboard.PressExtended(kScanF8);
  f.keyboard.Type("x");
  GetKey(f.door, false);
  EXPECT_EQ(f.screen.RowText(24, 71, 8), "00:10:00");
}

TEST(GetKey, FourMinutesWithoutAKeyEndTheCall) {
  FakeDoor f;
  FakePort& line = f.Remote();
  int64_t start = f.clock.MonotonicMs();
  EXPECT_THROW(GetKey(f.door, false), DoorExit);
  EXPECT_NE(line.Output().find("Inactivity for 4 minutes, exiting..."), std::string::npos);
  int64_t waited = f.clock.MonotonicMs() - start;
  EXPECT_GE(waited, 240000);
  EXPECT_LT(waited, 241000);
}

TEST(GetKey, ChatRestartsTheInactivityTime) {
  FakeDoor f;
  FakePort& line = f.Remote();
  int64_t start = f.clock.MonotonicMs();
  f.keyboard.PressExtended(kScanF6, start + 200000);
  f.keyboard.PressExtended(kScanF6, start + 300000);  // chat ends at 300 s
  EXPECT_THROW(GetKey(f.door, false), DoorExit);
  int64_t waited = f.clock.MonotonicMs() - start;
  // The four minutes count from the end of chat: 300 + 240 = 540 seconds.
  EXPECT_GE(waited, 540000);
  EXPECT_LT(waited, 541000);
  EXPECT_NE(line.Output().find("Chat Mode now off."), std::string::npos);
}

TEST(GetKey, IgnoredKeysDoNotRestartTheInactivityTime) {
  FakeDoor f;
  int64_t start = f.clock.MonotonicMs();
  f.keyboard.PressExtended(0x3B, start + 100000);  // F1: no meaning here
  f.door.term.infoScreenShown = true;
  f.keyboard.Type("z", start + 150000);  // local keys ignored under the info screen
  EXPECT_THROW(GetKey(f.door, false), DoorExit);
  // Had either key restarted the count, the exit would have come at 340 or 390 seconds.
  EXPECT_LT(f.clock.MonotonicMs() - start, 241000);
}

TEST(GetKey, F10GreetsAndEnds) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.door.program.name = "Quillan";
  f.keyboard.PressExtended(kScanF10);
  EXPECT_THROW(GetKey(f.door, false), DoorExit);
  EXPECT_EQ(line.Output(), "\r\n\x1b[1;33;40mThank you for using Quillan.\r\n");
}

TEST(GetKey, F9WithoutAnInfoScreenDoesNothing) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.keyboard.PressExtended(kScanF9);
  f.keyboard.Type("k");
  // The key after F9 comes back in capitals.
  EXPECT_EQ(GetKey(f.door, false).character, 'K');
  EXPECT_EQ(line.Output(), "");
}

TEST(TransferAbortCheck, CtrlPgDnAbortsOtherKeysAreSwallowed) {
  FakeDoor f;
  f.Remote();
  f.keyboard.Type("a");
  EXPECT_FALSE(TransferAbortCheck(f.door));
  // The "a" was taken off the queue although it aborted nothing.
  EXPECT_FALSE(f.keyboard.KeyPressed());
  f.keyboard.PressExtended(kScanCtrlPgDn);
  EXPECT_TRUE(TransferAbortCheck(f.door));
  f.door.watch.callTimer = StartTimer(f.clock, 0);
  // With no key waiting, a call timer that has run out is enough to abort, reported by the return
  // value and not by DoorExit.
  EXPECT_TRUE(TransferAbortCheck(f.door));
}

}  // namespace
}  // namespace tarnell
