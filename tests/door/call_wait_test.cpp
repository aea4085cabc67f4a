// The one wait for the call, on its own: what a pass reports for its caller
// to act on, that it sends the caller nothing itself, what it holds for the
// next key read, and when it blocks.
#include <gtest/gtest.h>

#include <functional>

#include "door/call_wait.h"
#include "door/fake_platform.h"
#include "door/output.h"

namespace tarnell {
namespace {

// One row of the table: the door is set up by script, the wait is built by make, and expect judges
// the single event that Next() returns. Times given to script are absolute, counted from t0 on the
// fake clock.
struct WaitCase {
  const char* name;
  int limitSeconds;
  std::function<CallWait(FakeDoor&)> make;
  std::function<void(FakeDoor&, FakePort&, int64_t t0)> script;
  std::function<void(const CallEvent&)> expect;
  int64_t returnsAtMs;  // the event comes this long after the wait began (the time
                        // left counts in ticks: within 600 ms)
};

TEST(CallWait, ReportsWhatItFoundAndSendsNothing) {
  const int64_t s = 1000;
  // With 65 seconds on the timer the warning comes after about 6, when some 59 are left. The
  // second row sets warned beforehand: its 3 seconds are already inside the last minute, so kWarn
  // would otherwise be due before kExpire.
  const WaitCase cases[] = {
      {"the last minute at a prompt", 65, [](FakeDoor& f) { return CallWait::ForKey(f.door); },
       [](FakeDoor&, FakePort&, int64_t) {},
       [](const CallEvent& e) { EXPECT_EQ(e.due, Due::kWarn); }, 6 * s},
      {"the time used up in chat, the warning given", 3,
       [](FakeDoor& f) { return CallWait::ForChat(f.door); },
       [](FakeDoor& f, FakePort&, int64_t) { f.door.watch.warned = true; },
       [](const CallEvent& e) { EXPECT_EQ(e.due, Due::kExpire); }, 3 * s},
      {"a hang-up while output waits", 3600,
       [](FakeDoor& f) { return CallWait::ForOutputRoom(f.door, 0); },
       [](FakeDoor&, FakePort& l, int64_t t0) {
         // Output that stays pending keeps the wait for room from ending by itself, so the hang-up
         // is what ends it.
         l.pendingOutput = 100;
         l.HangUp(t0 + 2500);
       },
       [](const CallEvent& e) { EXPECT_EQ(e.due, Due::kHangUp); }, 2500},
      {"four minutes without a key", 3600, [](FakeDoor& f) { return CallWait::ForKey(f.door); },
       [](FakeDoor&, FakePort&, int64_t) {}, [](const CallEvent& e) { EXPECT_TRUE(e.inactive); },
       240 * s},
      {"F10 at a prompt", 3600, [](FakeDoor& f) { return CallWait::ForKey(f.door); },
       [](FakeDoor& f, FakePort&, int64_t t0) { f.keyboard.PressExtended(kScanF10, t0 + 7000); },
       [](const CallEvent& e) { EXPECT_EQ(e.sysopKey, kScanF10); }, 7 * s},
      {"F6 in chat", 3600, [](FakeDoor& f) { return CallWait::ForChat(f.door); },
       [](FakeDoor& f, FakePort&, int64_t t0) { f.keyboard.PressExtended(kScanF6, t0 + 2000); },
       [](const CallEvent& e) { EXPECT_EQ(e.sysopKey, kScanF6); }, 2 * s},
      {"the caller's cursor key, F7 acted on first", 3600,
       [](FakeDoor& f) { return CallWait::ForKey(f.door); },
       [](FakeDoor& f, FakePort& l, int64_t t0) {
         // F7 comes three seconds before the caller's key, yet the event is expected at 4 seconds:
         // the wait handles F7 itself and goes on, while F10 and F6 in the rows above are
         // returned.
         f.keyboard.PressExtended(kScanF7, t0 + 1000);
         l.Feed("\x1b[C", t0 + 4000);
       },
       [](const CallEvent& e) {
         // Guards the dereferences below. A failed ASSERT leaves just this lambda, and the loop
         // goes on with its own checks.
         ASSERT_TRUE(e.key);
         EXPECT_EQ(e.key->action, KeyAction::kRight);
         EXPECT_EQ(e.due, Due::kNothing);
       },
       4 * s},
      {"the caller's byte in chat, with whose it is", 3600,
       [](FakeDoor& f) { return CallWait::ForChat(f.door); },
       [](FakeDoor&, FakePort& l, int64_t t0) { l.Feed("a", t0 + 3000); },
       [](const CallEvent& e) {
         ASSERT_TRUE(e.key);
         EXPECT_EQ(e.key->character, 'a');
         EXPECT_EQ(e.side, KeySide::kCaller);
       },
       3 * s},
  };
  for (const WaitCase& c : cases) {
    FakeDoor f;
    FakePort& line = f.Remote();
    f.door.watch.callTimer = StartTimer(f.clock, c.limitSeconds);
    int64_t start = f.clock.MonotonicMs();
    c.script(f, line, start);
    // Built after the script has run, so the wait starts with the warned flag and pending output
    // already in place.
    CallWait wait = c.make(f);
    CallEvent e = wait.Next();
    c.expect(e);
    EXPECT_NEAR(f.clock.MonotonicMs() - start, c.returnsAtMs, 600) << c.name;
    // Holds for the warning and expiry rows too: the wait reports them, and telling the caller is
    // left to whoever called it.
    EXPECT_EQ(line.Output(), "") << c.name;
  }
}

TEST(CallWait, KeysDuringOutputAreHeldInTheOrderTypedAndF7Acts) {
  FakeDoor f;
  FakePort& line = f.Remote();
  // Never drained in this test, so the wait lasts until F10 at 2 seconds and meets all the earlier
  // keys on the way.
  line.pendingOutput = 1000;
  int64_t before = SecondsLeft(f.clock, f.door.watch.callTimer);
  int64_t t0 = f.clock.MonotonicMs();
  f.keyboard.Type("a", t0 + 1000);
  f.keyboard.PressExtended(kScanF6, t0 + 1000);
  f.keyboard.PressExtended(kScanF7, t0 + 1000);
  f.keyboard.Type("b", t0 + 1000);
  f.keyboard.PressExtended(kScanF10, t0 + 2000);
  CallWait wait = CallWait::ForOutputRoom(f.door, 0);
  EXPECT_EQ(wait.Next().sysopKey, kScanF10);
  // F7 has added time to the call: more than 250 seconds above the start value, although 2 seconds
  // have passed.
  EXPECT_GT(SecondsLeft(f.clock, f.door.watch.callTimer), before + 250);
  std::string held;
  while (f.door.localKeys.KeyPressed()) held += static_cast<char>(f.door.localKeys.ReadKey());
  // F6 is held as two bytes, 0 and 40h, between the a and the b; F7 and F10 are not held. The
  // literal is split because \x40b would be read as one hex escape, and the length 4 is given
  // because the string would otherwise end at the zero byte.
  EXPECT_EQ(held, std::string("a\0\x40"
                              "b",
                              4));
}

TEST(CallWait, APauseEndsWithItsTimeOrTheLine) {
  FakeDoor f;
  FakePort& line = f.Remote();
  int64_t start = f.clock.MonotonicMs();
  line.Feed("keys do not end a pause", start + 100);
  CallEvent e = CallWait::ForPause(f.door, 3000).Next();
  EXPECT_TRUE(e.done);
  // Compared exactly, unlike the table above: a pause is timed in milliseconds, not in the call
  // timer's ticks.
  EXPECT_EQ(f.clock.MonotonicMs() - start, 3000);
  EXPECT_TRUE(line.CharReady());  // and are left for whoever reads next

  // The keys fed earlier are still unread here, so this pause begins with input ready and must
  // still run until the line drops, 700 ms in.
  line.HangUp(f.clock.MonotonicMs() + 700);
  start = f.clock.MonotonicMs();
  Pause(f.door, 3000);
  EXPECT_EQ(f.clock.MonotonicMs() - start, 700);
}

}  // namespace
}  // namespace tarnell
