// The real door behind a TCP listener, as a BBS with a telnet front end
// hands it a caller: the socket inherited and named in DOOR32.SYS, the drop
// file's path on the command line. Debian's telnet client sees the menu in
// colour and ends the call; ZMODEM, YMODEM and XMODEM-1K downloads of an
// archive full of 0xFF runs reach lrzsz through a relay that speaks telnet;
// a dropped connection ends the door.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/door_fixture.h"
#include "tests/common/peer_process.h"
#include "tests/common/tcp_door.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;
using qtest::TcpDoor;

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

// The caller's side of a telnet connection, written independently of the
// door's codec: commands and subnegotiations are skipped, IAC IAC is 0xFF;
// what the caller sends has every 0xFF doubled. No option is answered: the
// door must not wait for answers.
class TelnetRelay {
 public:
  explicit TelnetRelay(int sock) : sock_(sock) {}
  ~TelnetRelay() { close(sock_); }

  // Reads for up to ms until `text` has arrived past `from_`.
  bool Expect(std::string_view text, int ms = kWait) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t at = data_.find(text, from_);
      if (at != std::string::npos) {
        from_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
  }
  void Send(std::string_view keys) { WriteAll(sock_, Escaped(keys)); }
  const std::string& Seen() const { return data_; }

  // Runs a receiver in `dir` with its standard I/O relayed to the door
  // until it exits; its exit code (128 + signal), or -1 at the timeout.
  int Receive(std::vector<std::string> argv, const std::string& dir, int ms = 60000) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::string log = dir + "/.peer.log";
    pid_t pid = fork();
    if (pid == 0) {
      int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(dir.c_str()) != 0) _exit(126);
      dup2(sv[1], 0);
      dup2(sv[1], 1);
      if (err >= 0) dup2(err, 2);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(sv[1]);
    int peer = sv[0];
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // What came after the expected text is the start of the transfer.
    WriteAll(peer, std::string_view(data_).substr(from_));
    from_ = data_.size();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int code = -1;
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
      pollfd fds[3] = {{sock_, POLLIN, 0}, {peer, POLLIN, 0}, {pidfd, POLLIN, 0}};
      if (poll(fds, 3, 1000) <= 0) continue;
      if (fds[1].revents & POLLIN) {
        ssize_t n = read(peer, buf, sizeof buf);
        if (n > 0) WriteAll(sock_, Escaped(std::string_view(buf, static_cast<size_t>(n))));
      }
      if (fds[0].revents & POLLIN) {
        size_t before = data_.size();
        if (ReadSome(0)) {
          WriteAll(peer, std::string_view(data_).substr(before));
          from_ = data_.size();
        }
      }
      if (fds[2].revents & POLLIN) {
        // Its last words go to the door before the door's text is read.
        for (ssize_t n; (n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
          WriteAll(sock_, Escaped(std::string_view(buf, static_cast<size_t>(n))));
        int st = 0;
        waitpid(pid, &st, 0);
        code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
    }
    if (code == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(pidfd);
    close(peer);
    return code;
  }

 private:
  static std::string Escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
      out.push_back(c);
      if (static_cast<unsigned char>(c) == 0xFF) out.push_back(c);
    }
    return out;
  }
  static void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Reads what arrives within ms and decodes it; false when nothing came.
  bool ReadSome(int ms) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char buf[65536];
    ssize_t n = read(sock_, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) Decode(static_cast<unsigned char>(buf[i]));
    return true;
  }
  void Decode(unsigned char b) {
    switch (state_) {
      case 0:  // data
        if (b == 0xFF)
          state_ = 1;
        else
          data_.push_back(static_cast<char>(b));
        return;
      case 1:  // after IAC
        if (b == 0xFF) {
          data_.push_back(static_cast<char>(b));
          state_ = 0;
        } else if (b == 250) {
          state_ = 3;
        } else {
          state_ = b >= 251 ? 2 : 0;
        }
        return;
      case 2:  // the option of WILL, WONT, DO or DONT
        state_ = 0;
        return;
      case 3:  // inside SB
        if (b == 0xFF) state_ = 4;
        return;
      case 4:  // IAC inside SB
        state_ = b == 240 ? 0 : 3;
        return;
    }
  }

  int sock_;
  int state_ = 0;
  std::string data_;  // decoded data from the door
  size_t from_ = 0;
};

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
    [](const ::testing::TestParamInfo<TelnetDownloadCase>& info) { return info.param.name; });

}  // namespace
