// The @-code language on both sides: the bytes the caller receives and the
// cells of the local screen.
#include <gtest/gtest.h>

#include "door/fake_platform.h"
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
      {"clear with LS@", "@CLS@word", true, "\fword", "word"},
      {"clear", "@Cword", true, "\fword", "word"},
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
    f.door.term.versionText = "1.00 IM";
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
  SendCoded(f.door, "@0E@Hello@C@N");
  EXPECT_NE(line.Output().find("Hello"), std::string::npos);
  EXPECT_EQ(Trim(f.screen.RowText(1)), "");
}

TEST(SendPlain, AKeyDuringOutputStopsPlainTextButNotColour) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("x");
  SendCoded(f.door, "one ");
  EXPECT_TRUE(f.door.term.outputStopped);
  SendCoded(f.door, "@0E@two");
  EXPECT_EQ(line.Output(), "one \x1b[1;33;40m");
  // The key stays waiting for the next read.
  EXPECT_TRUE(line.CharReady());
  // Inside a prompt a key does not stop output.
  f.door.term.outputStopped = false;
  f.door.term.promptActive = true;
  SendCoded(f.door, "three");
  EXPECT_FALSE(f.door.term.outputStopped);
}

TEST(SendRaw, MustSendKeepsOnlyWhatFollowsTheMarkerWhenStopped) {
  FakeDoor f;
  FakePort& line = f.Remote();
  SendRaw(f.door, "a@MUSTSEND@b");
  EXPECT_EQ(line.TakeOutput(), "ab");
  f.door.term.outputStopped = true;
  SendRaw(f.door, "lost@MUSTSEND@kept");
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
  f.door.io.presenter = &presenter;
  f.door.io.sysopLog = [&](std::string_view text) { logged = std::string(text); };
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

}  // namespace
}  // namespace tarnell
