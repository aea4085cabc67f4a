// The real door started as a BBS starts it, with the caller on a pty read
// back through libvterm: the menu in colour, the answers, the ways out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/door_fixture.h"

namespace {

using qtest::DoorDirs;
using qtest::DoorSys;
using qtest::PtyCaller;

constexpr int kWait = 5000;

// A door directory without the display screens, so the built-in menu shows.
struct BuiltInMenu : ::testing::Test {
  DoorDirs dirs;
  BuiltInMenu() {
    std::remove((dirs.door() + "/QUILLAN.SCR").c_str());
    std::remove((dirs.door() + "/QUILLAN.BBS").c_str());
    qtest::WriteDoorSys(dirs.node());
  }
};

TEST_F(BuiltInMenu, CallerSeesTheMenuInColour) {
  PtyCaller door(dirs.CallOptions());
  ASSERT_TRUE(door.WaitFor("QUILLAN [C D Q]: ?", kWait)) << door.caller().Dump();
  auto& s = door.caller();
  auto at = s.Find("[ 1] Advertising");
  ASSERT_TRUE(at) << s.Dump();
  // The menu's first row: 1 beside 10, the numbers white, the rest yellow.
  EXPECT_EQ(s.Text(at->row, 1, 56, qtest::Trim::kRight),
            "    [ 1] Advertising             [10] Personal Investing");
  EXPECT_EQ(s.CellAt(at->row, at->col + 2).BrightFg(), 15);  // "1"
  EXPECT_EQ(s.CellAt(at->row, at->col + 5).BrightFg(), 11);  // "A"
  EXPECT_TRUE(s.Contains("Quillan v1.00 IM"));
  EXPECT_TRUE(s.Contains("[18] Bonus News Section"));
  EXPECT_TRUE(s.Contains("[D] Download Ledgerly"));
  EXPECT_NE(door.CallerBytes().find("\x1b[1;33;40m"), std::string::npos);
  // The answer field: yellow brackets around two blanks, cursor inside. It
  // is written after the prompt, and may arrive a moment later.
  const std::string field = "\x1b[1;33m[\x1b[1;37m  \x1b[1;33m]\x1b[3D\x1b[1;37m";
  EXPECT_TRUE(
      door.WaitFor([&] { return door.CallerBytes().find(field) != std::string::npos; }, kWait));
  // Nothing of the local screen reaches the caller.
  EXPECT_FALSE(s.Contains("Time Left"));
  door.Send("Q\r");
  ASSERT_TRUE(door.WaitFor("Thank you for using: Quillan", kWait)) << s.Dump();
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(BuiltInMenu, AnswersRubOutColourToggleAndQuit) {
  PtyCaller door(dirs.CallOptions());
  ASSERT_TRUE(door.WaitFor("QUILLAN [C D Q]: ?", kWait));
  auto& s = door.caller();
  auto prompt = *s.Find("QUILLAN [C D Q]: ?");
  // 19 is no choice: it is rubbed out on the caller's screen.
  door.Send("19\r");
  ASSERT_TRUE(door.WaitFor(
      [&] { return door.CallerBytes().find("\b \b\b \b") != std::string::npos; }, kWait));
  door.Pump(200);
  EXPECT_EQ(s.Text(prompt.row, prompt.col + 20, 3), "  ]");
  // QX and "Q " do nothing; c turns colour off and redraws the menu.
  door.Send("QX\r");
  door.Pump(200);
  EXPECT_TRUE(door.Running());
  size_t before = door.CallerBytes().size();
  door.Send("c\r");
  ASSERT_TRUE(door.WaitFor(
      [&] {
        return door.CallerBytes().find("[ 1] Advertising", before) != std::string::npos &&
               door.CallerBytes().find("QUILLAN [C D Q]", before) != std::string::npos;
      },
      kWait));
  std::string plain = door.CallerBytes().substr(before);
  // After the switch to light grey, no colour or field sequence goes out.
  size_t grey = plain.find("\x1b[0;37;40m");
  ASSERT_NE(grey, std::string::npos);
  EXPECT_EQ(plain.find("\x1b[", grey + 1), std::string::npos) << plain;
  before = door.CallerBytes().size();
  door.Send("C\r");
  ASSERT_TRUE(door.WaitFor(
      [&] { return door.CallerBytes().find("\x1b[1;33;40m", before) != std::string::npos; },
      kWait));
  door.Send("q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(BuiltInMenu, HangUpAtTheMenuEndsTheDoorAtOnce) {
  PtyCaller door(dirs.CallOptions());
  ASSERT_TRUE(door.WaitFor("QUILLAN [C D Q]: ?", kWait));
  door.Send("1");
  door.Pump(100);
  door.HangUp();
  auto status = door.WaitExit(3000);
  ASSERT_TRUE(status) << "the door did not end after the hang-up";
  EXPECT_EQ(status->code, 0);
}

TEST_F(BuiltInMenu, SysopTerminalShowsTheStatusRows) {
  auto options = dirs.CallOptions();
  options.lineOnSecondPty = true;
  PtyCaller door(options);
  ASSERT_TRUE(door.WaitFor("QUILLAN [C D Q]: ?", kWait)) << door.caller().Dump();
  auto& l = door.local();
  // The terminal's output arrives in pieces: wait for the whole status area.
  ASSERT_TRUE(door.WaitFor(
      [&] { return l.Contains("Tarnell 1.00") && l.Contains("Force Exit") && l.Contains("[ 1]"); },
      kWait))
      << l.Dump();
  EXPECT_EQ(l.Text(24, 1, 26), " User: JOHN SMITH         ");
  EXPECT_EQ(l.Text(24, 59, 11), " Time Left:");
  EXPECT_EQ(l.Text(24, 71, 3), "00:");
  EXPECT_EQ(l.Text(25, 24, 20), "[F6] Enter Chat  [F7");
  EXPECT_TRUE(l.Contains("[ 1] Advertising"));
  // The caller never sees the sysop's rows.
  EXPECT_FALSE(door.caller().Contains("Tarnell"));
  door.Send("Q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  // On exit the sysop's terminal is left clean.
  EXPECT_FALSE(l.Contains("Tarnell 1.00"));
}

// A door that ends before the caller's line is opened draws nothing at all
// on the caller's line (here the door's own terminal, as under a BBS), and
// leaves its last words where standard error is not the caller's line: on
// the sysop's terminal, or in a BBS's log file with the sysop's lines.
struct EarlyEnd {
  const char* what;
  std::function<void(DoorDirs&)> set;
  int code;
  std::string why;        // the last words, after "quillan: "
  std::string sysopLine;  // one of the sysop's lines, as the log file gets it
  // A door that never gets a call (no drop file) says so on its own
  // terminal, its standard output, in plain text.
  bool onItsTerminal = false;
};

// The four lines of a missing drop file, as a terminal in cooked mode gets
// them.
const std::string kNoDropFileLines =
    "DOOR.SYS can not be found, if you want local mode include\r\n"
    "LOCAL on the command line.\r\n"
    "\r\n"
    "This is what I have as the Node Work Path: \r\n";

std::vector<EarlyEnd> EarlyEnds() {
  return {
      {"no DOOR.SYS", [](DoorDirs&) {}, 2, "DOOR.SYS can not be found in ",
       "quillan: LOCAL on the command line.", true},
      {"time limit 0", [](DoorDirs& d) { qtest::WriteDoorSys(d.node(), DoorSys().Set(19, "0")); },
       0, "node 1: Time Limit Expired. Exit code 0.", ""},
      {"negative time limit",
       [](DoorDirs& d) { qtest::WriteDoorSys(d.node(), DoorSys().Set(19, "-5")); }, 0,
       "node 1: Time Limit Expired. Exit code 0.", ""},
      {"malformed DOOR.SYS",
       [](DoorDirs& d) { qtest::WriteDoorSys(d.node(), DoorSys().Set(28, "three")); }, 106,
       "DOOR.SYS line 28: \"three\" is not a well-formed number. Exit code 106.", ""},
      {"malformed QUILLAN.CFG",
       [](DoorDirs& d) {
         qtest::WriteDoorSys(d.node());
         d.WriteDoorFile("QUILLAN.CFG", "2x\r\n/tmp/\r\n");
       },
       106, "QUILLAN.CFG line 1: \"2x\" is not a well-formed number. Exit code 106.", ""},
  };
}

TEST(Start, AnEarlyEndDrawsNothingOnTheCallersLine) {
  for (const EarlyEnd& c : EarlyEnds()) {
    DoorDirs dirs;
    c.set(dirs);
    PtyCaller door(dirs.CallOptions());
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status) << c.what;
    EXPECT_EQ(status->code, c.code) << c.what;
    // Standard error is the caller's line too: no last words there either.
    // Only a door that never got a call speaks, on its own terminal.
    EXPECT_EQ(door.CallerBytes(), c.onItsTerminal ? kNoDropFileLines : "") << c.what;
  }
}

// Started at a terminal where there is no drop file, as a sysop trying the
// door by hand does: the four lines, two seconds to read them, and exit code
// 2 (file not found), which no finished call gives.
TEST(Start, AMissingDropFileAtATerminalShowsTheFourLinesAndExits2) {
  DoorDirs dirs;
  PtyCaller door(dirs.CallOptions());
  ASSERT_TRUE(door.WaitFor("This is what I have as the Node Work Path: ", kWait))
      << door.caller().Dump();
  auto shown = std::chrono::steady_clock::now();
  auto& s = door.caller();
  EXPECT_EQ(s.Text(1, 1, 57), "DOOR.SYS can not be found, if you want local mode include");
  EXPECT_EQ(s.Text(2, 1, 26), "LOCAL on the command line.");
  auto status = door.WaitExit(kWait);
  auto waited = std::chrono::steady_clock::now() - shown;
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 2);
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  // Plain text: no curses, no colour, nothing but the lines.
  EXPECT_EQ(door.CallerBytes(), kNoDropFileLines);
}

TEST(Start, AnEarlyEndLeavesItsLastWordsOnTheSysopsTerminal) {
  for (const EarlyEnd& c : EarlyEnds()) {
    DoorDirs dirs;
    c.set(dirs);
    auto options = dirs.CallOptions();
    options.lineOnSecondPty = true;
    PtyCaller door(options);
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status) << c.what;
    EXPECT_EQ(status->code, c.code) << c.what;
    EXPECT_EQ(door.CallerBytes(), "") << c.what;
    // The last words come last, after the terminal is put back.
    const std::string& local = door.LocalBytes();
    size_t at = local.rfind("quillan: ");
    ASSERT_NE(at, std::string::npos) << c.what << ": " << local;
    // One line: the reason is in it, before its end.
    EXPECT_LT(local.find(c.why, at), local.find("\r\n", at)) << c.what << ": " << local;
    size_t restored = local.rfind("\x1b[?1049l");  // curses leaves the screen
    if (restored != std::string::npos) {
      EXPECT_GT(at, restored) << c.what << ": " << local;
    }
    EXPECT_TRUE(door.local().Contains("quillan: ")) << c.what << ": " << door.local().Dump();
  }
}

TEST(Start, AnEarlyEndGoesIntoTheBbssLogWithTheSysopsLines) {
  for (const EarlyEnd& c : EarlyEnds()) {
    DoorDirs dirs;
    c.set(dirs);
    auto options = dirs.CallOptions();
    options.stderrPath = dirs.root() + "/door.err";
    PtyCaller door(options);
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status) << c.what;
    EXPECT_EQ(door.CallerBytes(), c.onItsTerminal ? kNoDropFileLines : "") << c.what;
    std::string log = qtest::ReadWholeFile(options.stderrPath);
    ASSERT_FALSE(log.empty()) << c.what;
    // The last words come after the sysop's lines.
    std::string last = log.substr(log.rfind("quillan: "));
    EXPECT_LT(last.find(c.why), last.find('\n')) << c.what << ": " << log;
    if (!c.sysopLine.empty()) {
      EXPECT_NE(log.find(c.sysopLine + "\n"), std::string::npos) << c.what << ": " << log;
    }
  }
}

TEST(Start, ALineThatCannotBeOpenedIsReportedToTheSysop) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  auto options = dirs.CallOptions();
  options.env.push_back("TARNELL_LINE=" + dirs.root() + "/no-such-device");
  PtyCaller door(options);
  // The pty is the door's own terminal here: the sysop's screen.
  ASSERT_TRUE(door.WaitFor("Async Status Error= ", kWait)) << door.caller().Dump();
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(Start, MalformedNumbersEndWith106) {
  struct Case {
    const char* what;
    std::function<void(DoorDirs&)> set;
  };
  const Case cases[] = {
      {"DOOR.SYS line 28",
       [](DoorDirs& d) { qtest::WriteDoorSys(d.node(), DoorSys().Set(28, "three")); }},
      {"QUILLAN.CFG line 1",
       [](DoorDirs& d) {
         qtest::WriteDoorSys(d.node());
         d.WriteDoorFile("QUILLAN.CFG", "2x\r\n/tmp/\r\n");
       }},
  };
  for (const auto& c : cases) {
    DoorDirs dirs;
    c.set(dirs);
    PtyCaller door(dirs.CallOptions());
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status) << c.what;
    EXPECT_EQ(status->code, 106) << c.what;
  }
}

TEST(Start, LowerCaseDropFileWithLfLinesIsRead) {
  DoorDirs dirs;
  std::remove((dirs.door() + "/QUILLAN.SCR").c_str());
  std::remove((dirs.door() + "/QUILLAN.BBS").c_str());
  qtest::WriteDoorSys(dirs.node(), DoorSys().Set(20, "NG"), "door.sys", "\n");
  PtyCaller door(dirs.CallOptions());
  ASSERT_TRUE(door.WaitFor("QUILLAN [C D Q]: ?", kWait)) << door.caller().Dump();
  // NG: no colour at all past the terminal probe.
  size_t start = qtest::PastTerminalProbe(door.CallerBytes());
  EXPECT_GT(start, 0u);
  EXPECT_EQ(door.CallerBytes().find("\x1b[", start), std::string::npos);
  door.Send("Q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
