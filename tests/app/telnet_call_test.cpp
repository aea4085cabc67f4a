// The real door behind a TCP listener, as a BBS with a telnet front end
// hands it a caller: the socket inherited and named in DOOR32.SYS, the drop
// file's path on the command line. Debian's telnet client sees the menu in
// colour and ends the call; ZMODEM, YMODEM and XMODEM-1K downloads of an
// archive full of 0xFF runs reach lrzsz through a relay that speaks telnet;
// a dropped connection ends the door.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "tests/common/door_fixture.h"
#include "tests/common/peer_process.h"
#include "tests/common/tcp_door.h"
#include "tests/common/telnet_relay.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;
using qtest::TcpDoor;
using qtest::TelnetRelay;

constexpr int kWait = 10000;

TcpDoor::Options DoorOptions(const DoorDirs& dirs) {
  TcpDoor::Options o;
  o.program = dirs.binary();
  o.nodeDir = dirs.node();
  o.cwd = dirs.root();  // not the node directory: the parameter names it
  return o;
}

TEST(TelnetClient, SeesTheMenuInColourAndQuits) {
  if (!qtest::OnPath("telnet")) GTEST_SKIP() << "SKIP: telnet is not installed";
  DoorDirs dirs;
  TcpDoor door(DoorOptions(dirs));
  PtyCaller::Options o;
  o.program = "telnet";
  o.args = {"127.0.0.1", std::to_string(door.port())};
  o.env = {"TERM=ansi"};  // the client's terminal type, as a BBS terminal program's
  PtyCaller telnet(o);
  ASSERT_TRUE(telnet.WaitFor("QUILLAN MENU [", kWait)) << telnet.caller().Dump();
  auto& s = telnet.caller();
  // 8-bit CP437 art arrives whole (binary mode), in the screen's colours.
  auto top = s.Find("\u2554\u2550\u2550");
  ASSERT_TRUE(top) << s.Dump();
  EXPECT_EQ(s.CellAt(top->row, top->col).BrightFg(), 12);  // bright blue
  auto title = s.Find("L E D G E R L Y");
  ASSERT_TRUE(title) << s.Dump();
  EXPECT_EQ(s.CellAt(title->row, title->col).BrightFg(), 11);
  EXPECT_EQ(s.CellAt(title->row, title->col).bg, 4);
  // The client's negotiation is no key: nothing is echoed or rubbed out
  // while the menu waits.
  telnet.Pump(1000);
  size_t quiet = telnet.CallerBytes().size();
  telnet.Pump(500);
  EXPECT_EQ(telnet.CallerBytes().size(), quiet);
  std::string afterPrompt =
      telnet.CallerBytes().substr(telnet.CallerBytes().rfind("QUILLAN MENU ["));
  EXPECT_EQ(afterPrompt.find('\b'), std::string::npos);
  telnet.Send("Q\r");
  ASSERT_TRUE(telnet.WaitFor("Thank you for using: Quillan", kWait)) << s.Dump();
  auto exit = door.WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_TRUE(telnet.WaitExit(kWait));
}

TEST(TelnetClient, ADroppedConnectionEndsTheDoorWithinAboutASecond) {
  DoorDirs dirs;
  TcpDoor door(DoorOptions(dirs));
  int sock = door.Connect();
  ASSERT_GE(sock, 0);
  // Wait for the menu, then hang up without a word.
  std::string seen;
  char buf[4096];
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       seen.find("QUILLAN MENU [") == std::string::npos &&
       std::chrono::steady_clock::now() < end;) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 200) == 1) {
      ssize_t n = read(sock, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
  }
  ASSERT_NE(seen.find("QUILLAN MENU ["), std::string::npos);
  auto start = std::chrono::steady_clock::now();
  close(sock);
  auto exit = door.WaitExit(kWait);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_LT(ms, 2500);
}

// An issue section of noise and long runs of 0xFF. zip is told to store
// (ZIPOPT=-0), so the archive the door packs and sends holds the runs.
std::string FfRuns() {
  std::string s;
  uint32_t x = 4711;
  for (int i = 0; i < 120; ++i) {
    for (int j = 0; j < 1500; ++j)
      s.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
    s.append(static_cast<size_t>(1 + (i * 397) % 4000), '\xff');
  }
  return s;
}

struct TelnetDownloadCase {
  char key;
  std::vector<std::string> receiver;
  std::string receivedAs;  // "": the archive's own name
  bool padded;             // XMODEM fills the last block with ^Z
  std::string name;
};

void PrintTo(const TelnetDownloadCase& c, std::ostream* os) {
  *os << c.key << " " << c.name;
}

struct TelnetDownload : ::testing::TestWithParam<TelnetDownloadCase> {};

TEST_P(TelnetDownload, AnArchiveFullOf0xFFArrivesWhole) {
  const TelnetDownloadCase& c = GetParam();
  for (const char* p : {"zip", "rz", "rb", "rx"})
    if (!qtest::OnPath(p)) GTEST_SKIP() << "SKIP: " << p << " is not installed";
  // As a socket hand-over meets them on today's systems: a node directory of
  // over 200 characters named in DOOR32.SYS on the command line, and a door
  // directory named with , ; [ + and a blank.
  DoorDirs dirs(true, std::string(150, 'd') + "/ledgerly news,v2;[daily]+extra",
                "bbs/" + std::string(100, 'n') + "/" + std::string(100, 'o') + "/node12");
  ASSERT_GE(dirs.node().size(), 200u);
  dirs.WriteDoorFile("FFRUNS.LGR", FfRuns());
  qtest::TempDir inbox;
  TcpDoor::Options o = DoorOptions(dirs);
  o.env = {"ZIPOPT=-0"};
  TcpDoor door(o);
  TelnetRelay caller(door.Connect());
  ASSERT_TRUE(caller.Expect("QUILLAN MENU [")) << caller.Seen();
  caller.Send("D\r");
  ASSERT_TRUE(caller.Expect("] ? ", 30000)) << caller.Seen();
  // A telnet call is error-correcting: the G protocols are offered.
  EXPECT_NE(caller.Seen().find("Ymodem/G"), std::string::npos);
  caller.Send(std::string(1, c.key));
  ASSERT_TRUE(caller.Expect(c.name + "\r\n")) << caller.Seen();
  if (c.padded) {
    ASSERT_TRUE(caller.Expect("Ready to send: "));
    ASSERT_TRUE(caller.Expect(qtest::TodaysArchive()));
  }
  EXPECT_EQ(caller.Receive(c.receiver, inbox.path()), 0)
      << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  ASSERT_TRUE(caller.Expect(" - SUCCESSFUL! CPS = "))
      << caller.Seen().substr(caller.Seen().size() > 2000 ? caller.Seen().size() - 2000 : 0);
  std::string archive = qtest::ReadWholeFile(dirs.node() + "/" + qtest::TodaysArchive());
  ASSERT_NE(archive.find(std::string(3000, '\xff')), std::string::npos)
      << "the archive holds no long 0xFF run";
  std::string got = qtest::ReadWholeFile(
      inbox.Path(c.receivedAs.empty() ? qtest::TodaysArchive() : c.receivedAs));
  ASSERT_GE(got.size(), archive.size());
  EXPECT_TRUE(got.substr(0, archive.size()) == archive);
  if (c.padded)
    EXPECT_EQ(got.substr(archive.size()), std::string(got.size() - archive.size(), '\x1a'));
  else
    EXPECT_EQ(got.size(), archive.size());
  ASSERT_TRUE(caller.Expect("to continue? "));
  caller.Send("\r");
  ASSERT_TRUE(caller.Expect("QUILLAN MENU ["));
  caller.Send("Q\r");
  auto exit = door.WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, TelnetDownload,
    ::testing::Values(TelnetDownloadCase{'Z', {"rz", "-y"}, "", false, "Zmodem"},
                      TelnetDownloadCase{'Y', {"rb"}, "", false, "Ymodem"},
                      TelnetDownloadCase{
                          'O', {"rx", "-c", "ISSUE.ZIP"}, "ISSUE.ZIP", true, "Xmodem1K"}),
    [](const ::testing::TestParamInfo<TelnetDownloadCase>& param_info) {
      return param_info.param.name;
    });

}  // namespace
