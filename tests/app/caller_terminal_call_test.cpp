// The real door finding out its caller's terminal and screen: a UTF-8 and a
// code-page-437 terminal (libvterm, answering the cursor reports as each
// would) each get the menu's frame and the caller's accented name right; a
// terminal that answers nothing gets the menu a second later; keys typed
// among answers cut into pieces reach the menu; pages as long as the pty's
// window allows, a window that changes during the call, bogus sizes; and
// Debian's telnet giving its terminal type and window size.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/door_fixture.h"
#include "tests/common/peer_process.h"
#include "tests/common/tcp_door.h"

namespace {

using qtest::DoorDirs;
using qtest::DoorSys;
using qtest::Encoding;
using qtest::PtyCaller;

constexpr int kWait = 10000;
const char kMenuPrompt[] = "QUILLAN MENU [";
// The caller's name in code page 437, as the BBS writes it, and on screen.
const char kName[] =
    "Bj\x94rn \x8F"
    "kesson";
const char kNameShown[] = "Bj\u00f6rn \u00c5kesson";

std::string SysopLines(const std::string& path) {
  return qtest::ReadWholeFile(path);
}

// Banking holds one story of 150 numbered rows.
void WriteLongStory(const DoorDirs& dirs) {
  std::string s = "   \r\nA LONG STORY:\r\n";
  for (int i = 1; i <= 150; ++i) s += "row " + std::to_string(1000 + i).substr(1) + "\r\n";
  dirs.WriteDoorFile("BANKING.LGR", s);
}

size_t Count(std::string_view s, std::string_view what, size_t from, size_t to) {
  size_t n = 0;
  for (size_t at = s.find(what, from); at != std::string::npos && at < to;
       at = s.find(what, at + 1))
    ++n;
  return n;
}

// Opens the long story from the menu and reads its first `pages` pages,
// answering each pause but the last with C; `between` runs before each C. Returns the
// story's rows on each page after the first (the first holds the heading).
std::vector<size_t> ReadPages(PtyCaller& c, size_t pages,
                              const std::function<void(size_t page)>& between = nullptr) {
  size_t from = 0;
  std::vector<size_t> rows;
  if (!c.WaitForAfter(kMenuPrompt, from, kWait)) return rows;
  c.Send("2\r");
  if (!c.WaitForAfter("Enter Topic to read? ", from, kWait)) return rows;
  c.Send("1\r");
  size_t last = from;
  for (size_t page = 1; page <= pages; ++page) {
    if (!c.WaitForAfter("-Pause-", from, kWait)) {
      ADD_FAILURE() << "no pause after page " << page << ": " << c.caller().Dump();
      return rows;
    }
    if (page > 1) rows.push_back(Count(c.CallerBytes(), "row ", last, from));
    last = from;
    if (page == pages) break;  // left at the last pause
    if (between) between(page);
    c.Send("C");
  }
  return rows;
}

TEST(TerminalProbe, EachTerminalGetsTheCharactersItDecodes) {
  struct Case {
    Encoding encoding;
    const char* line;
  };
  const Case cases[] = {
      {Encoding::kUtf8, "caller's terminal: UTF-8 (cursor report)"},
      {Encoding::kCp437, "caller's terminal: code page 437 (cursor report)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DoorDirs dirs;
    qtest::WriteDoorSys(dirs.node(), DoorSys().Set(10, kName));
    PtyCaller::Options o = dirs.CallOptions();
    o.callerEncoding = c.encoding;
    o.stderrPath = dirs.root() + "/door.err";
    PtyCaller door(o);
    ASSERT_TRUE(door.WaitFor(kMenuPrompt, kWait)) << door.caller().Dump();
    auto& s = door.caller();
    EXPECT_TRUE(s.Contains("\u2554\u2550\u2550")) << s.Dump();
    EXPECT_TRUE(s.Contains("Reader " + std::string(kNameShown))) << s.Dump();
    // The probe's character is rubbed out again: nothing is left of it.
    EXPECT_FALSE(s.Contains("\u00e9")) << s.Dump();
    EXPECT_FALSE(s.Contains("\u251c\u2310")) << s.Dump();
    door.Send("Q\r");
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_NE(SysopLines(o.stderrPath).find(c.line), std::string::npos) << SysopLines(o.stderrPath);
  }
}

TEST(TerminalProbe, ATerminalThatAnswersNothingGetsTheMenuWithinASecondAndAHalf) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  PtyCaller::Options o = dirs.CallOptions();
  o.answerQueries = false;
  o.stderrPath = dirs.root() + "/door.err";
  PtyCaller door(o);
  ASSERT_TRUE(
      door.WaitFor([&] { return door.CallerBytes().find("\x1b[6n") != std::string::npos; }, kWait));
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(door.WaitFor(kMenuPrompt, 1500)) << door.caller().Dump();
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - asked);
  EXPECT_GE(waited.count(), 900);  // it gave the terminal its second
  EXPECT_TRUE(door.caller().Contains("\u2554\u2550\u2550")) << door.caller().Dump();
  door.Send("Q\r");
  ASSERT_TRUE(door.WaitExit(kWait));
  EXPECT_NE(SysopLines(o.stderrPath).find("caller's terminal: code page 437 (no cursor report)"),
            std::string::npos);
}

// The caller types "2" and Enter while its terminal's answers come in
// pieces: the answers decide (one column: UTF-8) and never reach the menu,
// the keys do (the Banking list).
TEST(TerminalProbe, KeysTypedAmongAnswersInPiecesReachTheMenu) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  PtyCaller::Options o = dirs.CallOptions();
  o.answerQueries = false;  // the test answers by hand
  o.callerEncoding = Encoding::kUtf8;
  o.stderrPath = dirs.root() + "/door.err";
  PtyCaller door(o);
  ASSERT_TRUE(
      door.WaitFor([&] { return door.CallerBytes().find("\x1b[6n") != std::string::npos; }, kWait));
  for (const char* piece : {"2\x1b[7;", "1R", "\r\x1b", "[7;2", "R"}) {
    ASSERT_TRUE(door.Send(piece));
    door.Pump(30);
  }
  ASSERT_TRUE(door.WaitFor("Articles available in: Banking", kWait)) << door.caller().Dump();
  ASSERT_TRUE(door.WaitFor("Enter Topic to read? ", kWait)) << door.caller().Dump();
  EXPECT_FALSE(door.caller().Contains("7;")) << door.caller().Dump();
  door.Send("\rQ\r");
  ASSERT_TRUE(door.WaitExit(kWait));
  EXPECT_NE(SysopLines(o.stderrPath).find("caller's terminal: UTF-8 (cursor report)"),
            std::string::npos)
      << SysopLines(o.stderrPath);
}

TEST(CallerScreen, PagesAreAsLongAsThePtysWindowAllows) {
  struct Case {
    int rows, cols;
    size_t pageRows;
  };
  const Case cases[] = {
      {25, 80, 22},   // as always
      {26, 80, 23},   // one row more than 25
      {40, 120, 37},  // rows less 3
      {30, 300, 22},  // too wide: bogus, so 80 x 24
      {19, 80, 22},   // too few rows: bogus
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    DoorDirs dirs;
    WriteLongStory(dirs);
    qtest::WriteDoorSys(dirs.node());
    PtyCaller::Options o = dirs.CallOptions();
    o.rows = c.rows;
    o.cols = c.cols;
    PtyCaller door(o);
    std::vector<size_t> rows = ReadPages(door, 2);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.pageRows) << door.caller().Dump();
  }
}

TEST(CallerScreen, AWindowResizedDuringTheCallChangesTheNextPage) {
  DoorDirs dirs;
  WriteLongStory(dirs);
  qtest::WriteDoorSys(dirs.node());
  PtyCaller door(dirs.CallOptions());
  // 25 rows; after page 1 the window grows to 50 rows (page 2: 47 rows),
  // after page 2 it reports 1 x 1, which is passed over (80 x 24: 22).
  std::vector<size_t> rows = ReadPages(door, 4, [&](size_t page) {
    if (page == 1) door.Resize(50, 80);
    if (page == 2) door.Resize(1, 1);
  });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], 47u);
  EXPECT_EQ(rows[1], 22u);
  EXPECT_EQ(rows[2], 22u);
}

// 30 headings on 25 rows: 20 under the title, the pages' pause, then the
// title again over the other 10; the title never scrolls away.
TEST(CallerScreen, ALongArticleListPausesUnderItsTitle) {
  DoorDirs dirs;
  std::string section;
  for (int i = 1; i <= 30; ++i) section += "   \r\nSTORY " + std::to_string(i) + ":\r\ntext\r\n";
  dirs.WriteDoorFile("BANKING.LGR", section);
  qtest::WriteDoorSys(dirs.node());
  PtyCaller door(dirs.CallOptions());
  size_t from = 0;
  ASSERT_TRUE(door.WaitForAfter(kMenuPrompt, from, kWait));
  door.Send("2\r");
  ASSERT_TRUE(door.WaitForAfter("-Pause-", from, kWait)) << door.caller().Dump();
  door.Pump(100);
  auto& s = door.caller();
  EXPECT_EQ(s.RowText(2), "  Articles available in: Banking") << s.Dump();
  EXPECT_TRUE(s.Contains("[20] STORY 20")) << s.Dump();
  EXPECT_FALSE(s.Contains("[21]")) << s.Dump();
  door.Send("C");
  ASSERT_TRUE(door.WaitForAfter("Enter Topic to read? ", from, kWait)) << s.Dump();
  EXPECT_EQ(s.RowText(2), "  Articles available in: Banking") << s.Dump();
  EXPECT_TRUE(s.Contains("[21] STORY 21")) << s.Dump();
  EXPECT_TRUE(s.Contains("[30] STORY 30")) << s.Dump();
  EXPECT_FALSE(s.Contains("[20]")) << s.Dump();
  door.Send("\rQ\r");
  ASSERT_TRUE(door.WaitExit(kWait));
}

// Debian's telnet tells its terminal type (TERM) and its window's size
// (NAWS), and tells the size again when its window changes.
TEST(CallerScreen, TelnetGivesItsTerminalTypeAndWindowSize) {
  if (!qtest::OnPath("telnet")) GTEST_SKIP() << "SKIP: telnet is not installed";
  DoorDirs dirs;
  WriteLongStory(dirs);
  qtest::TcpDoor::Options d;
  d.program = dirs.binary();
  d.nodeDir = dirs.node();
  d.cwd = dirs.root();
  qtest::TcpDoor door(d);
  PtyCaller::Options o;
  o.program = "telnet";
  o.args = {"127.0.0.1", std::to_string(door.port())};
  o.env = {"TERM=xterm-256color"};
  o.rows = 40;
  o.callerEncoding = Encoding::kUtf8;
  PtyCaller telnet(o);
  std::vector<size_t> rows = ReadPages(telnet, 3, [&](size_t page) {
    if (page == 2) telnet.Resize(50, 80);
  });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], 37u);  // 40 rows from the start
  EXPECT_EQ(rows[1], 47u);  // 50 once the window grew
  telnet.Send("S");
  ASSERT_TRUE(telnet.WaitFor("Press [ENTER] to continue? ", kWait)) << telnet.caller().Dump();
  telnet.Send("\r");
  ASSERT_TRUE(telnet.WaitFor("Enter Topic to read? ", kWait)) << telnet.caller().Dump();
  // The menu's frame in UTF-8, as the terminal type said.
  telnet.Send("\r");
  ASSERT_TRUE(telnet.WaitFor(kMenuPrompt, kWait)) << telnet.caller().Dump();
  EXPECT_TRUE(telnet.caller().Contains("\u2554\u2550\u2550")) << telnet.caller().Dump();
  telnet.Send("Q\r");
  ASSERT_TRUE(door.WaitExit(kWait));
  std::string log = SysopLines(dirs.node() + "/.door.log");
  EXPECT_NE(log.find("caller's terminal: UTF-8 (terminal type "), std::string::npos) << log;
}

}  // namespace
