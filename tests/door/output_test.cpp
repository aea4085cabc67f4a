// The @-code language on both sides: the bytes the caller receives and the
// cells of the local screen.
#include <gtest/gtest.h>

#include <functional>

#include "door/fake_platform.h"
#include "door/input.h"
#include "door/line.h"
#include "door/output.h"

namespace tarnell {
namespace {

struct CodedCase {
  const char* name;
  std::string text;
  bool colour;
  std::string caller;  // bytes the caller receives
  std::string local;   // row 1 of the local screen, trailing blanks trimmed
};

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(SendCoded, BytesToTheCallerAndTextLocally) {
  const std::string esc = "\x1b";
  const CodedCase cases[] = {
      {"colour and new line", "@0C@Hello@N", true, esc + "[1;31;40mHello\r\n", "Hello"},
      {"colour off", "@0C@Hello@N", false, "Hello\r\n", "Hello"},
      {"light cyan", "@0B@x", true, esc + "[1;36;40mx", "x"},
      {"light grey", "@07@x", true, esc + "[0;37;40mx", "x"},
      {"blue background", "@1E@x", true, esc + "[1;33;44mx", "x"},
      {"unclosed colour code eats the rest", "@0Eword", true, esc + "[1;33;40m", ""},
      {"mail-style at", "a@b", true, "a@b", "a@b"},
      {"at before lower case", "@n", true, "@n", "@n"},
      {"double at then N", "@@N", true, "@\r\n", "@"},
      {"trailing at", "end@", true, "end@", "end@"},
      {"at and blank", "@ x", true, "@ x", "@ x"},
      // With ANSI the form feed gets the erase-and-home that terminals of
      // the xterm family need (they take a form feed for a line feed).
      {"clear with LS@", "@CLS@word", true, "\f" + esc + "[2J" + esc + "[Hword", "word"},
      {"clear", "@Cword", true, "\f" + esc + "[2J" + esc + "[Hword", "word"},
      {"clear without colour", "@Cword", false, "\r\fword", "word"},
      {"S is CR CR", "ab@Sc", true, "ab\r\rc", "cb"},
      {"cursor codes with colour", "ab@B@F", true, "ab" + esc + "[D" + esc + "[C", "ab"},
      {"cursor codes without colour", "ab@B@F", false, "ab", "ab"},
      {"version", "v@V.", true, "v1.00 IM.", "v1.00 IM."},
      {"one-digit colour", "@7@x", true, esc + "[0;37;40mx", "x"},
      {"colour then bare BS", "ab@0F@\b", true, "ab" + esc + "[1;37;40m\b", "ab"},
  };
  for (const auto& c : cases) {
    FakeDoor f;
    FakePort& line = f.Remote();
    f.door.term.ansiEnabled = c.colour;
    f.door.program.version = "1.00 IM";
    SendCoded(f.door, c.text);
    EXPECT_EQ(line.Output(), c.caller) << c.name;
    EXPECT_EQ(Trim(f.screen.RowText(1)), c.local) << c.name;
  }
}

TEST(SendCoded, ColourSetsTheLocalAttributeOnlyWithColourOn) {
  FakeDoor f;
  f.door.term.ansiEnabled = true;
  SendCoded(f.door, "@0C@Hi");
  EXPECT_EQ(f.screen.At(1, 1).attr, 0x0C);
  f.door.term.ansiEnabled = false;
  SendCoded(f.door, "@0E@!");
  EXPECT_EQ(f.screen.At(1, 3).attr, 0x0C);
}

TEST(SendCoded, RuboutErasesOnBothScreens) {
  FakeDoor f;
  FakePort& line = f.Remote();
  SendCoded(f.door, "ab");
  SendCoded(f.door, "\b");
  EXPECT_EQ(line.Output(), "ab\b \b");
  EXPECT_EQ(f.screen.RowText(1, 1, 3), "a  ");
  EXPECT_EQ(f.screen.CursorCol(), 2);
  SendCoded(f.door, "@D");
  EXPECT_EQ(f.screen.CursorCol(), 1);
  EXPECT_EQ(f.screen.RowText(1, 1, 2), "  ");
}

TEST(SendCoded, LocalModeSendsNothingAndTheCarrierIsAlwaysThere) {
  FakeDoor f;
  SendCoded(f.door, "@0E@Hello@N");
  EXPECT_EQ(f.opener.opened, nullptr);
  EXPECT_TRUE(CheckCarrier(f.door, false));
  EXPECT_EQ(f.screen.RowText(1, 1, 5), "Hello");
}

TEST(SendCoded, InfoScreenKeepsTheLocalScreenButNotTheCaller) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.door.term.infoScreenShown = true;
  // The sysop's keys are the information screen's: they stop no output.
  f.keyboard.Type("q");
  EXPECT_EQ(SendCoded(f.door, "@0E@Hello@C@N"), Flow::kGoesOn);
  EXPECT_EQ(SendCoded(f.door, "there"), Flow::kGoesOn);
  EXPECT_NE(line.Output().find("Hello"), std::string::npos);
  EXPECT_NE(line.Output().find("there"), std::string::npos);
  EXPECT_EQ(Trim(f.screen.RowText(1)), "");
}

TEST(SendPlain, AKeyDuringOutputStopsPlainTextButNotColour) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("x");
  EXPECT_EQ(SendCoded(f.door, "one "), Flow::kCutShort);
  EXPECT_EQ(SendCoded(f.door, "@0E@two"), Flow::kCutShort);
  EXPECT_EQ(SendPlain(f.door, "three"), Flow::kCutShort);
  EXPECT_EQ(line.Output(), "one \x1b[1;33;40m");
  // The key stays waiting for the next read.
  EXPECT_TRUE(line.CharReady());
}

TEST(SendPlain, AKeyReadLetsOutputGoOnAndAPromptIsNeverCutShort) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("xy");
  EXPECT_EQ(SendCoded(f.door, "one "), Flow::kCutShort);
  EXPECT_EQ(GetKey(f.door, false).character, 'X');
  EXPECT_EQ(OutputFlow(f.door), Flow::kGoesOn);
  // Inside a prompt a key does not stop output.
  {
    PromptScope prompt(f.door.term);
    EXPECT_EQ(SendCoded(f.door, "two "), Flow::kGoesOn);
  }
  EXPECT_EQ(SendCoded(f.door, "three "), Flow::kCutShort);
  EXPECT_EQ(SendCoded(f.door, "four"), Flow::kCutShort);
  EXPECT_EQ(line.Output(), "one two three ");
}

TEST(SendRaw, MustSendKeepsOnlyWhatFollowsTheMarkerWhenStopped) {
  FakeDoor f;
  FakePort& line = f.Remote();
  SendRaw(f.door, "a@MUSTSEND@b");
  EXPECT_EQ(line.TakeOutput(), "ab");
  StopOutput(f.door);
  EXPECT_EQ(SendRaw(f.door, "lost@MUSTSEND@kept"), Flow::kCutShort);
  EXPECT_EQ(line.TakeOutput(), "kept");
}

TEST(SendRaw, AnsiIsDrawnLocallyAndPassedUnchanged) {
  FakeDoor f;
  FakePort& line = f.Remote();
  SendRaw(f.door, "\x1b[1;33mHi\x1b[3;5HX");
  EXPECT_EQ(line.Output(), "\x1b[1;33mHi\x1b[3;5HX");
  EXPECT_EQ(f.screen.RowText(1, 1, 2), "Hi");
  EXPECT_EQ(f.screen.At(1, 1).attr & 0x0F, 0x0E);
  EXPECT_EQ(f.screen.At(3, 5).ch, 'X');
}

TEST(CheckCarrier, ALostLineEndsTheDoorWithNoCarrier) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.HangUp();
  EXPECT_FALSE(CheckCarrier(f.door, false));
  EXPECT_THROW(CheckCarrier(f.door, true), DoorExit);
  bool found = false;
  for (int r = 1; r <= 25; ++r) found |= f.screen.RowText(r).find("No Carrier.") == 0;
  EXPECT_TRUE(found);
  EXPECT_EQ(line.Output(), "");  // the sysop's line never reaches the caller
}

TEST(SysopLine, ReachesTheSysopsSinkEvenWithAPresenter) {
  struct NullPresenter final : Presenter {
    void Present(const Screen&) override {}
    void Suspend() override {}
    void Resume() override {}
    void Shutdown() override {}
  } presenter;
  FakeDoor f;
  std::string logged;
  f.door.platform.presenter = &presenter;
  f.door.platform.sysopLog = [&](std::string_view text) { logged = std::string(text); };
  SysopLine(f.door, "No Carrier.");
  EXPECT_EQ(logged, "No Carrier.");
  EXPECT_EQ(f.screen.RowText(1, 1, 11), "No Carrier.");
}

TEST(ToggleColour, LeavesTheCallerInLightGreyThenTurnsColourOff) {
  FakeDoor f;
  FakePort& line = f.Remote();
  ToggleColour(f.door);
  EXPECT_EQ(line.TakeOutput(), "\x1b[0;37;40m");
  EXPECT_FALSE(f.door.term.ansiEnabled);
  ToggleColour(f.door);
  EXPECT_EQ(line.TakeOutput(), "");
  EXPECT_TRUE(f.door.term.ansiEnabled);
}

// A caller who stops reading: the line takes nothing, so every output waits
// in DrainOutput. Each case ends the call the way it would end at a prompt.
struct StuckCase {
  const char* name;
  int limitSeconds;
  std::function<void(FakeDoor&, FakePort&)> script;
  std::string callerText;  // what the caller is sent before the end
  int64_t endsAtMs;        // the end comes within a second of this
};

TEST(DrainOutput, ACallerWhoStopsReadingDoesNotHoldTheNode) {
  const StuckCase cases[] = {
      {"time used up", 60, [](FakeDoor&, FakePort&) {}, "Time Limit Expired", 60000},
      {"no progress for four minutes", 3600, [](FakeDoor&, FakePort&) {},
       "Inactivity for 4 minutes, exiting...", 240000},
      {"carrier lost", 3600,
       [](FakeDoor& f, FakePort& l) { l.HangUp(f.clock.MonotonicMs() + 5000); }, "",
       5000 + 1000},  // and the sysop's second to read "No Carrier."
      {"sysop's F10", 3600,
       [](FakeDoor& f, FakePort&) {
         f.keyboard.PressExtended(kScanF10, f.clock.MonotonicMs() + 7000);
       },
       "Thank you for using Quillan.", 7000},
      {"sysop's F8 takes the last minutes", 240,
       [](FakeDoor& f, FakePort&) {
         f.keyboard.PressExtended(kScanF8, f.clock.MonotonicMs() + 3000);
       },
       "Time Limit Expired", 3000},
  };
  for (const auto& c : cases) {
    FakeDoor f;
    FakePort& line = f.Remote();
    f.door.program.name = "Quillan";
    f.door.watch.callTimer = StartTimer(f.clock, c.limitSeconds);
    line.pendingOutput = 100000;  // nothing ever leaves
    c.script(f, line);
    int64_t start = f.clock.MonotonicMs();
    EXPECT_THROW(SendCoded(f.door, "@0E@A long article...@N"), DoorExit) << c.name;
    int64_t took = f.clock.MonotonicMs() - start;
    EXPECT_GE(took, c.endsAtMs - 1000) << c.name;
    EXPECT_LT(took, c.endsAtMs + 1000) << c.name;
    EXPECT_NE(line.Output().find(c.callerText), std::string::npos) << c.name;
    // Nothing of the watch is left behind: a full line still makes output
    // wait, and that wait, too, ends the call.
    EXPECT_THROW(DrainOutput(f.door, 0), DoorExit) << c.name;
  }
}

// Moves one byte off the line at every look, as a very slow reader would.
class SlowReader final : public Presenter {
 public:
  explicit SlowReader(FakePort& port) : port_(port) {}
  void Present(const Screen&) override {
    if (port_.pendingOutput > 0) --port_.pendingOutput;
  }
  void Suspend() override {}
  void Resume() override {}
  void Shutdown() override {}

 private:
  FakePort& port_;
};

TEST(DrainOutput, ASlowReaderIsNoInactivity) {
  FakeDoor f;
  FakePort& line = f.Remote();
  SlowReader reader(line);
  f.door.platform.presenter = &reader;
  line.pendingOutput = 512 + 400;  // a look about every second: well past four minutes
  int64_t start = f.clock.MonotonicMs();
  SendCoded(f.door, "text");
  EXPECT_GT(f.clock.MonotonicMs() - start, 300000);
  EXPECT_LT(line.pendingOutput, 512u);
}

TEST(DrainOutput, SysopKeysActOrWaitForTheNextKeyRead) {
  FakeDoor f;
  FakePort& line = f.Remote();
  SlowReader reader(line);
  f.door.platform.presenter = &reader;
  line.pendingOutput = 512 + 20;
  int64_t now = f.clock.MonotonicMs();
  int64_t before = SecondsLeft(f.clock, f.door.watch.callTimer);
  f.keyboard.PressExtended(kScanF7, now + 2000);
  f.keyboard.Type("q", now + 3000);
  f.keyboard.PressExtended(kScanF6, now + 4000);
  Flow flow = SendCoded(f.door, "text");
  // F7 acted at once: five more minutes.
  EXPECT_GT(SecondsLeft(f.clock, f.door.watch.callTimer), before + 250);
  // The ordinary key stopped further output and waits, as does F6, in order.
  EXPECT_EQ(flow, Flow::kCutShort);
  ASSERT_TRUE(f.door.localKeys.KeyPressed());
  EXPECT_EQ(f.door.localKeys.ReadKey(), 'q');
  EXPECT_EQ(f.door.localKeys.ReadKey(), 0);
  EXPECT_EQ(f.door.localKeys.ReadKey(), kScanF6);
  EXPECT_FALSE(f.door.localKeys.KeyPressed());
}

TEST(DrainOutput, ReturnsAtOnceInLocalModeOrWhenTheLineHasTaken) {
  FakeDoor f;
  int64_t start = f.clock.MonotonicMs();
  DrainOutput(f.door, 0);
  FakePort& line = f.Remote();
  line.pendingOutput = 10;
  DrainOutput(f.door, 10);
  EXPECT_EQ(f.clock.MonotonicMs(), start);
}

}  // namespace
}  // namespace tarnell
