// What the caller's and the sysop's screens show on the real door, started
// as a BBS starts it: the caller's security on the status row, a one-word
// alias greeted by name, a long article's heading still on screen at its
// first pause, the prompt that waited drawn again after a chat, and a colour
// screen over its 1 MB limit passed over for the plain one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/door_fixture.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 5000;

std::string LongArticle() {
  std::string s = "   \r\nA LONG STORY:\r\n";
  for (int i = 1; i <= 59; ++i) s += "row " + std::to_string(i) + "\r\n";
  return s;
}

bool Expect(PtyCaller& door, std::string_view text, size_t& from) {
  return door.WaitForAfter(text, from, kWait);
}

TEST(ScreensCall, TheStatusRowShowsTheSecurityOfADoorSysCall) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node(), qtest::DoorSys().Set(15, "85"));
  auto options = dirs.CallOptions();
  options.lineOnSecondPty = true;
  PtyCaller door(options);
  // The terminal's output arrives in pieces: the row itself is awaited, not
  // the first sign of the status area.
  auto& local = door.local();
  EXPECT_TRUE(door.WaitFor([&] { return local.Text(25, 2, 12) == "Sec : 85    "; }, kWait))
      << local.Dump();
  door.Send("Q\r");
  ASSERT_TRUE(door.WaitExit(kWait));
}

TEST(ScreensCall, AOneWordAliasIsGreetedByName) {
  // The sample's plain menu screen (shown without colour) greets by @FIRST@.
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node(), qtest::DoorSys().Set(10, "NIGHTOWL").Set(20, "NG"));
  PtyCaller door(dirs.CallOptions());
  ASSERT_TRUE(door.WaitFor("Welcome, NIGHTOWL.", kWait)) << door.caller().Dump();
  door.Send("Q\r");
  ASSERT_TRUE(door.WaitExit(kWait));
}

TEST(ScreensCall, AColourScreenOverOneMegabyteIsPassedOverForThePlainOne) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node(), qtest::DoorSys().Set(10, "NIGHTOWL"));
  std::string screen = qtest::ReadWholeFile(dirs.door() + "/QUILLAN.SCR");
  dirs.WriteDoorFile("QUILLAN.SCR", std::string(1024 * 1024 + 1 - screen.size(), ' ') + screen);
  auto options = dirs.CallOptions();
  std::string log = dirs.root() + "/sysop.log";
  options.env = {"TARNELL_LOG=" + log};
  PtyCaller door(options);
  ASSERT_TRUE(door.WaitFor("Welcome, NIGHTOWL.", kWait)) << door.caller().Dump();
  door.Send("Q\r");
  ASSERT_TRUE(door.WaitExit(kWait));
  EXPECT_NE(qtest::ReadWholeFile(log).find("QUILLAN.SCR: is larger than 1 MB, not shown"),
            std::string::npos)
      << qtest::ReadWholeFile(log);
}

TEST(ScreensCall, ALongArticleKeepsItsHeadingOnScreenAtTheFirstPause) {
  // The caller on a 24-row terminal, and the sysop's 23-row window above the
  // status rows: at the first pause both still show the heading, and the
  // page's last row sits right above the prompt.
  struct Case {
    const char* what;
    bool sysop;
    int rows;
  };
  for (const Case& c : {Case{"a 24-row caller", false, 24}, Case{"the sysop's window", true, 25}}) {
    DoorDirs dirs;
    dirs.WriteDoorFile("TRAVEL.LGR", LongArticle());
    qtest::WriteDoorSys(dirs.node());
    auto options = dirs.CallOptions();
    options.rows = c.rows;
    options.lineOnSecondPty = c.sysop;
    PtyCaller door(options);
    size_t from = 0;
    ASSERT_TRUE(Expect(door, "QUILLAN MENU [", from)) << c.what << door.caller().Dump();
    door.Send("15\r");
    ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from)) << c.what;
    door.Send("1\r");
    ASSERT_TRUE(Expect(door, "]top? ", from)) << c.what;
    auto& screen = c.sysop ? door.local() : door.caller();
    int promptRow = c.sysop ? 23 : 24;
    if (c.sysop) {
      ASSERT_TRUE(door.WaitForLocal("]top? ", kWait)) << door.local().Dump();
    }
    EXPECT_TRUE(screen.Contains("A LONG STORY")) << c.what << "\n" << screen.Dump();
    EXPECT_EQ(screen.Text(promptRow, 1, 7), "-Pause-") << c.what << "\n" << screen.Dump();
    EXPECT_EQ(screen.RowText(promptRow - 1), "       row 20") << c.what << "\n" << screen.Dump();
    door.Send("S\r\r");
    ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from)) << c.what;
    door.Send("\rQ\r");
    ASSERT_TRUE(door.WaitExit(kWait)) << c.what;
  }
}

TEST(ScreensCall, ThePromptThatWaitedIsDrawnAgainAfterTheChat) {
  DoorDirs dirs;
  dirs.WriteDoorFile("BANKING.LGR", "   \r\nRATES HOLD:\r\nshort text\r\n");
  qtest::WriteDoorSys(dirs.node());
  auto options = dirs.CallOptions();
  options.lineOnSecondPty = true;
  PtyCaller door(options);
  size_t from = 0;
  ASSERT_TRUE(Expect(door, "QUILLAN MENU [", from)) << door.caller().Dump();
  door.Send("2\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  door.Send("1");
  // The echo, read off the screen: the raw bytes hold a "1" in the field's
  // colour codes before the door has taken the key, and an F6 read first
  // would take the "1" into the chat.
  auto& screen = door.caller();
  ASSERT_TRUE(door.WaitFor(
      [&] { return screen.RowText(screen.CursorRow()).find("read? [1") != std::string::npos; },
      kWait))
      << screen.Dump();
  door.SendLocal(qtest::kF6);
  ASSERT_TRUE(Expect(door, "You are now in chat mode.", from));
  door.SendLocal("back soon");
  ASSERT_TRUE(Expect(door, "back soon", from));
  door.SendLocal(qtest::kF6);
  ASSERT_TRUE(Expect(door, "Chat Mode now off.", from));
  auto& s = door.caller();
  // The redrawn row arrives in pieces: wait for all of it, cursor included.
  ASSERT_TRUE(door.WaitFor(
      [&] {
        return s.RowText(s.CursorRow()) == "  Enter Topic to read? [1 ]" && s.CursorCol() == 26;
      },
      kWait))
      << s.Dump();
  EXPECT_EQ(s.RowText(s.CursorRow() - 1), "Chat Mode now off.");
  EXPECT_EQ(s.RowText(s.CursorRow()), "  Enter Topic to read? [1 ]");
  EXPECT_EQ(s.CursorCol(), 26);
  // The answer typed before the chat is still the answer.
  door.Send("\r");
  ASSERT_TRUE(Expect(door, "short text", from)) << s.Dump();
  ASSERT_TRUE(Expect(door, "to continue? ", from)) << s.Dump();
  door.Send("\r\rQ\r");
  ASSERT_TRUE(door.WaitExit(kWait));
}

TEST(ScreensCall, TheSysopsF10GoodbyeEndsItsLine) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  auto options = dirs.CallOptions();
  options.lineOnSecondPty = true;
  PtyCaller door(options);
  size_t from = 0;
  ASSERT_TRUE(Expect(door, "QUILLAN MENU [", from));
  door.SendLocal(qtest::kF10);
  EXPECT_TRUE(Expect(door, "Thank you for using Quillan.\r\n", from)) << door.CallerBytes();
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
