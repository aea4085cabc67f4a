// The real door's record for a sysop who was not watching: headless on a
// pty with no syslog socket (TARNELL_DEV_DIR points at a directory without
// one, never at the machine's), the lines land in the node directory's
// quillan.log; a syslog socket of the test's own gets them as datagrams; a
// door that can write nowhere says so on the sysop's terminal; a door whose
// directory holds no section says where it looked.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/common/door_fixture.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 10000;

// Every line of the text that contains `part`, counted.
int Lines(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SysopRecordCall, WithoutSyslogTheLinesGoToTheNodeDirectorysLog) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  qtest::TempDir noDev;  // holds no log socket
  auto options = dirs.CallOptions();
  options.env.push_back("TARNELL_DEV_DIR=" + noDev.path());
  PtyCaller door(options);
  ASSERT_TRUE(door.WaitFor("QUILLAN MENU [", kWait)) << door.caller().Dump();
  door.HangUp();
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  std::string log = qtest::ReadWholeFile(dirs.node() + "/quillan.log");
  std::string pid = "quillan[" + std::to_string(door.pid()) + "]: ";
  // Said once where the lines go, then one line an event with date, time
  // and node, the last words last.
  EXPECT_EQ(Lines(log, pid + "Sysop lines go to " + dirs.node() + "/quillan.log.\n"), 1) << log;
  EXPECT_EQ(Lines(log, pid + "node 1: caller's terminal: code page 437 (cursor report)\n"), 1)
      << log;
  EXPECT_EQ(Lines(log, pid + "node 1: No Carrier.\n"), 1) << log;
  EXPECT_EQ(Lines(log, pid + "node 1: No Carrier. Exit code 0.\n"), 1) << log;
  EXPECT_EQ(Lines(log, "\n"), 4) << log;
  EXPECT_EQ(log.size() > 20 && log[4] == '-' && log[10] == ' ' && log[13] == ':', true) << log;
  // Never on the caller's line.
  EXPECT_EQ(door.CallerBytes().find("Sysop lines"), std::string::npos);
  EXPECT_EQ(door.CallerBytes().find("No Carrier"), std::string::npos);
}

TEST(SysopRecordCall, ASyslogSocketGetsTheLinesAsDatagrams) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  qtest::TempDir dev;
  int syslog = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, dev.Path("log").c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(syslog, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto options = dirs.CallOptions();
  options.env.push_back("TARNELL_DEV_DIR=" + dev.path());
  PtyCaller door(options);
  ASSERT_TRUE(door.WaitFor("QUILLAN MENU [", kWait)) << door.caller().Dump();
  door.HangUp();
  ASSERT_TRUE(door.WaitExit(kWait));
  std::string got;
  char buf[2048];
  pollfd p{syslog, POLLIN, 0};
  while (poll(&p, 1, 0) == 1) {
    ssize_t n = recv(syslog, buf, sizeof buf, 0);
    if (n <= 0) break;
    got += std::string(buf, static_cast<size_t>(n)) + "\n";
  }
  close(syslog);
  std::string tag = "quillan[" + std::to_string(door.pid()) + "]: ";
  EXPECT_EQ(got.rfind("<13>", 0), 0u) << got;
  EXPECT_EQ(Lines(got, tag + "Sysop lines go to syslog.\n"), 1) << got;
  EXPECT_EQ(Lines(got, tag + "node 1: No Carrier.\n"), 1) << got;
  EXPECT_EQ(Lines(got, tag + "node 1: No Carrier. Exit code 0.\n"), 1) << got;
  struct stat st {};
  EXPECT_NE(stat((dirs.node() + "/quillan.log").c_str(), &st), 0);
}

TEST(SysopRecordCall, NowhereToWriteIsSaidOnTheSysopsTerminal) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  ASSERT_EQ(mkdir((dirs.node() + "/quillan.log").c_str(), 0700), 0);  // no file can be there
  qtest::TempDir noDev;
  auto options = dirs.CallOptions();
  options.lineOnSecondPty = true;  // standard error is the sysop's terminal
  options.env.push_back("TARNELL_DEV_DIR=" + noDev.path());
  PtyCaller door(options);
  ASSERT_TRUE(door.WaitFor("QUILLAN MENU [", kWait)) << door.caller().Dump();
  EXPECT_NE(door.LocalBytes().find("quillan: the sysop's lines can be written nowhere: "),
            std::string::npos)
      << door.LocalBytes();
  EXPECT_EQ(door.CallerBytes().find("written nowhere"), std::string::npos);
  door.Send("Q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(SysopRecordCall, ADoorDirectoryWithoutSectionsIsNamed) {
  DoorDirs dirs(false);  // the program's link, no issue
  qtest::WriteDoorSys(dirs.node());
  auto options = dirs.CallOptions();
  options.env.push_back("TARNELL_LOG=" + dirs.root() + "/sysop.log");
  PtyCaller door(options);
  ASSERT_TRUE(door.WaitFor("QUILLAN [C D Q]: ?", kWait)) << door.caller().Dump();
  door.Send("Q\r");
  ASSERT_TRUE(door.WaitExit(kWait));
  std::string log = qtest::ReadWholeFile(dirs.root() + "/sysop.log");
  char real[4096];
  ASSERT_NE(realpath(dirs.door().c_str(), real), nullptr);
  EXPECT_EQ(Lines(log,
                  "node 1: No section file (ADVERTIS.LGR ... BONUS.LGR) in the door's "
                  "directory " +
                      std::string(real) + "/: start the door through the link"),
            1)
      << log;
}

}  // namespace
