// The real door under the drop files of other BBS packages: a BBSDEV.DRP
// socket call named in the environment, through Debian's telnet on a UTF-8
// terminal; DORINFO1.DEF and CHAIN.TXT calls on a pty, the caller greeted by
// name with the time the file gave; BBSDEV.DRP asking for no local display.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "tests/common/door_fixture.h"
#include "tests/common/peer_process.h"
#include "tests/common/tcp_door.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 10000;

// RFC 3339 UTC, seconds from now.
std::string UtcIn(int seconds) {
  time_t t = time(nullptr) + seconds;
  struct tm u {};
  gmtime_r(&t, &u);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &u);
  return buf;
}

std::vector<std::string> BbsDevLines(const std::string& type, const std::string& encoding) {
  return {"1.0",
          type,
          "",
          "Zo\xC3\xAB",
          "u-1",
          "80",
          "24",
          "Y",
          "N",
          "",
          UtcIn(45 * 60 + 30),
          encoding,
          "en",
          "BoardSoft 3",
          "The Desk",
          "Pat",
          "20",
          "3",
          "Y"};
}

std::string Render(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// The menu screen's greeting: the name and 45 minutes (44 once a second of
// the call has gone).
bool Greets(qtest::VtermScreen& s, const std::string& name) {
  return s.Contains("Reader " + name + "   45 minutes left") ||
         s.Contains("Reader " + name + "   44 minutes left");
}

TEST(OtherDropFiles, ABbsDevSocketCallThroughTelnetSpeaksUtf8) {
  if (!qtest::OnPath("telnet")) GTEST_SKIP() << "SKIP: telnet is not installed";
  DoorDirs dirs;
  qtest::TcpDoor::Options o;
  o.program = dirs.binary();
  o.nodeDir = dirs.node();
  o.cwd = dirs.root();
  o.door32 = BbsDevLines("socket", "UTF-8");
  o.dropFileName = "BBSDEV.DRP";
  o.socketLine = 3;
  o.dropFileArgument = false;  // named by the environment alone
  o.env = {"BBSDEV_DRP=" + dirs.node() + "/BBSDEV.DRP"};
  qtest::TcpDoor door(o);
  PtyCaller::Options t;
  t.program = "telnet";
  t.args = {"127.0.0.1", std::to_string(door.port())};
  t.callerEncoding = qtest::Encoding::kUtf8;
  PtyCaller telnet(t);
  ASSERT_TRUE(telnet.WaitFor("QUILLAN MENU [", kWait)) << telnet.caller().Dump();
  auto& s = telnet.caller();
  // Code page 437's frame and the alias's e with diaeresis arrive as UTF-8.
  EXPECT_NE(telnet.CallerBytes().find("\xE2\x95\x94\xE2\x95\x90"), std::string::npos);
  EXPECT_TRUE(s.Contains("\u2554\u2550\u2550")) << s.Dump();
  EXPECT_TRUE(Greets(s, "Zo\u00EB")) << s.Dump();
  telnet.Send("Q\r");
  ASSERT_TRUE(telnet.WaitFor("Thank you for using: Quillan", kWait)) << s.Dump();
  auto exit = door.WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(OtherDropFiles, DorInfoAndChainCallsGreetTheCallerWithTheirTime) {
  struct Case {
    const char* file;
    std::string content;
    std::string name;
  };
  std::string chain;
  const char* chainLines[] = {
      "12",  "NIGHTOWL", "Bill Smith", "",      "21", "M",     "0.00",  "05/19/89",
      "80",  "25",       "30",         "0",     "0",  "1",     "1",     "  2730.00",
      "/g/", "/d/",      "x.log",      "38400", "1",  "Board", "Sysop", "0",
      "0",   "0",        "0",          "0",     "0",  "8N1",   "38400", "1"};
  for (const char* l : chainLines) chain += std::string(l) + "\r\n";
  const Case cases[] = {
      {"DORINFO1.DEF",
       "THE DESK\r\nPAT\r\nMARR\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJANE\r\nDOE\r\n"
       "SPRINGFIELD\r\n1\r\n30\r\n45\r\n-1\r\n",
       "JANE DOE"},
      {"CHAIN.TXT", chain, "Bill Smith"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DoorDirs dirs;
    dirs.WriteNodeFile(c.file, c.content);
    PtyCaller door(dirs.CallOptions());
    ASSERT_TRUE(door.WaitFor("QUILLAN MENU [", kWait)) << door.caller().Dump();
    EXPECT_TRUE(Greets(door.caller(), c.name)) << door.caller().Dump();
    door.Send("Q\r");
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
}

TEST(OtherDropFiles, BbsDevLine19NRunsHeadlessBesideATerminal) {
  for (const char* display : {"Y", "N"}) {
    SCOPED_TRACE(display);
    DoorDirs dirs;
    auto lines = BbsDevLines("stdio", "IBM437");
    lines[18] = display;
    dirs.WriteNodeFile("BBSDEV.DRP", Render(lines));
    auto options = dirs.CallOptions({dirs.node() + "/BBSDEV.DRP"});
    options.lineOnSecondPty = true;  // the door's own terminal, and the line apart
    PtyCaller door(options);
    ASSERT_TRUE(door.WaitFor("QUILLAN MENU [", kWait)) << door.caller().Dump();
    // The sysop's status rows show only on a local display: awaited there
    // (the terminal's output may come after the caller's), and given a
    // while to show up wrongly where there is none.
    if (display[0] == 'Y') {
      EXPECT_TRUE(door.WaitForLocal("Tarnell 1.00", kWait)) << door.local().Dump();
    } else {
      door.Pump(300);
      EXPECT_FALSE(door.local().Contains("Tarnell 1.00")) << door.local().Dump();
    }
    door.Send("Q\r");
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
}

}  // namespace
