// Where the sysop's lines go, chosen once: TARNELL_LOG, standard error as a
// file or pipe, a syslog socket that takes datagrams (a fake one bound in a
// scratch directory, never the machine's), quillan.log in the node
// directory; and a door that can write nowhere says so on standard error.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "door/sysop_record.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

const LocalTime kNow{2026, 12, 21, 9, 35, 20};

// A datagram socket bound where a syslog's would be.
struct FakeSyslog {
  int fd = -1;
  explicit FakeSyslog(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~FakeSyslog() { close(fd); }
  std::string Next() {
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
};

std::string Pid() {
  return std::to_string(getpid());
}

struct Record : ::testing::Test {
  qtest::TempDir dir;
  std::string node = dir.path() + "/node/";
  Record() { mkdir(node.c_str(), 0700); }
  SysopRecord::Places Places(int stderrFd) {
    SysopRecord::Places p;
    p.stderrFd = stderrFd;
    p.syslogSocket = dir.Path("dev/log");  // none unless a test binds one
    return p;
  }
};

TEST_F(Record, StandardErrorAsAFileOrPipeIsTheBbssLog) {
  int file = open(dir.Path("door.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  for (int fd : {file, pipeEnds[1]}) {
    SysopRecord r(Places(fd));
    r.Choose(node, kNow);
    EXPECT_EQ(r.kind(), SysopRecord::Kind::kStandardError);
    r.Write("node 3: ", "No Carrier.", kNow);
  }
  close(file);
  close(pipeEnds[1]);
  // Nothing said at the start: only the lines, as the BBS's log has them.
  EXPECT_EQ(qtest::ReadWholeFile(dir.Path("door.err")), "quillan: node 3: No Carrier.\n");
  char buf[256];
  ssize_t n = read(pipeEnds[0], buf, sizeof buf);
  close(pipeEnds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "quillan: node 3: No Carrier.\n");
}

TEST_F(Record, SyslogWhenItsSocketTakesADatagram) {
  mkdir(dir.Path("dev").c_str(), 0700);
  FakeSyslog syslog(dir.Path("dev/log"));
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  SysopRecord r(Places(null));
  r.Choose(node, kNow);
  EXPECT_EQ(r.kind(), SysopRecord::Kind::kSyslog);
  EXPECT_EQ(r.Where(), "syslog");
  r.Write("node 3: ", "No Carrier.", kNow);
  close(null);
  std::string head = "<13>Dec 21 09:35:20 quillan[" + Pid() + "]: ";
  EXPECT_EQ(syslog.Next(), head + "Sysop lines go to syslog.");
  EXPECT_EQ(syslog.Next(), head + "node 3: No Carrier.");
  // Nothing went to the node directory.
  struct stat st {};
  EXPECT_NE(stat((node + "quillan.log").c_str(), &st), 0);
}

TEST_F(Record, WithoutSyslogTheNodeDirectorysLogOneLineAnEvent) {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::string log = node + "quillan.log";
  qtest::TempDir unused;
  {
    SysopRecord r(Places(null));
    r.Choose(node, kNow);
    EXPECT_EQ(r.kind(), SysopRecord::Kind::kNodeLog);
    EXPECT_EQ(r.Where(), log);
    r.Write("node 3: ", "No Carrier.", kNow);
    r.Choose(unused.path() + "/", kNow);  // chosen once: nothing changes
    r.Write("", "A line\x1b[2J of " + std::string(2000, 'x'), kNow);
  }
  // A second door appends.
  SysopRecord again(Places(null));
  again.Choose(node, LocalTime{2026, 12, 21, 9, 40, 0});
  close(null);
  std::string text = qtest::ReadWholeFile(log);
  std::string stamp = "2026-12-21 09:35:20 quillan[" + Pid() + "]: ";
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
            stamp + "Sysop lines go to " + log + ".\n" + stamp + "node 3: No Carrier.\n")
      << text;
  // Lines are cut to a bound; the second door's first line follows.
  size_t third = text.find(stamp + "A line");
  ASSERT_NE(third, std::string::npos);
  EXPECT_LE(text.find('\n', third) - third, stamp.size() + 1024);
  EXPECT_NE(text.find("2026-12-21 09:40:00 quillan[" + Pid() + "]: Sysop lines go to"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(stat((unused.path() + "/quillan.log").c_str(), &st), 0);
}

TEST_F(Record, TarnellLogNamesTheFileOutright) {
  int file = open(dir.Path("door.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  std::string named = dir.Path("sysop.log");
  auto places = Places(file);
  places.logSetting = named.c_str();
  SysopRecord r(places);
  r.Choose(node, kNow);
  EXPECT_EQ(r.kind(), SysopRecord::Kind::kLogFile);
  r.Write("", "Insufficient memory!!!", kNow);
  std::string stamp = "2026-12-21 09:35:20 quillan[" + Pid() + "]: ";
  EXPECT_EQ(qtest::ReadWholeFile(named),
            stamp + "Sysop lines go to " + named + ".\n" + stamp + "Insufficient memory!!!\n");
  // One that cannot be opened: the next place, and the reason there.
  std::string missing = dir.Path("no/such/dir/sysop.log");
  places.logSetting = missing.c_str();
  SysopRecord fallback(places);
  fallback.Choose(node, kNow);
  close(file);
  EXPECT_EQ(fallback.kind(), SysopRecord::Kind::kStandardError);
  EXPECT_EQ(qtest::ReadWholeFile(dir.Path("door.err")),
            "quillan: TARNELL_LOG names " + missing +
                ": No such file or directory; sysop lines go to standard error.\n");
}

TEST_F(Record, NowhereToWriteIsSaidOnStandardError) {
  // Standard error a socket (no file, no pipe), no syslog, and in the node
  // directory a quillan.log that is no file: a directory, then a link.
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a directory");
    qtest::TempDir n;
    std::string log = n.path() + "/quillan.log";
    if (link) {
      ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), log.c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
    }
    int err[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err), 0);
    SysopRecord r(Places(err[0]));
    r.Choose(n.path() + "/", kNow);
    EXPECT_EQ(r.kind(), SysopRecord::Kind::kNone);
    r.Write("", "No Carrier.", kNow);  // goes nowhere, and does no harm
    close(err[0]);
    char buf[1024];
    ssize_t got = read(err[1], buf, sizeof buf);
    close(err[1]);
    std::string said(buf, got > 0 ? static_cast<size_t>(got) : 0);
    EXPECT_EQ(said.rfind("quillan: the sysop's lines can be written nowhere: standard error is "
                         "no file or pipe; " +
                             dir.Path("dev/log") + ": ",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find(log + ": "), std::string::npos) << said;
    EXPECT_EQ(said.find("No Carrier."), std::string::npos) << said;
    // The link was not followed.
    struct stat st {};
    EXPECT_NE(stat(dir.Path("elsewhere").c_str(), &st), 0);
  }
}

}  // namespace
}  // namespace tarnell
