// `quillan monitor` against the real door: the caller on a pty, the door
// headless (its terminal is the caller's line), and the monitor on a pty of
// its own read back through libvterm, as a sysop would run it next to the
// BBS.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "door/monitor_protocol.h"
#include "tests/common/door_fixture.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 5000;
using qtest::kF10;
using qtest::kF6;
using qtest::kF7;
const char* kDetach = "\x1d";

int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the door closes the connection (true) or ms pass (false).
bool ReadsToEnd(int fd, int ms, std::string* got = nullptr) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return true;
    if (got) got->append(buf, static_cast<size_t>(n));
  }
}

// The menu's prompt has come again since the caller's first `before` bytes.
bool PromptSince(const PtyCaller& door, size_t before) {
  size_t at = door.CallerBytes().rfind("]: ? ");
  return at != std::string::npos && at >= before;
}

struct MonitorCall : ::testing::Test {
  DoorDirs dirs;
  std::unique_ptr<PtyCaller> door;

  void SetUp() override {
    qtest::WriteDoorSys(dirs.node());
    door = std::make_unique<PtyCaller>(dirs.CallOptions());
    ASSERT_TRUE(door->WaitFor("]: ? ", kWait)) << door->caller().Dump();
  }

  std::string SocketPath() const { return door->RuntimeDir() + "/quillan/node1.sock"; }

  // `quillan monitor ARGS` on a pty of its own, with the door's runtime directory.
  std::unique_ptr<PtyCaller> Monitor(std::vector<std::string> args) {
    PtyCaller::Options o;
    o.args = {"monitor"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.rows = 26;
    o.callerEncoding = qtest::Encoding::kUtf8;
    o.runtimeDir = door->RuntimeDir();
    o.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
    o.unsetEnv = {"LINES", "COLUMNS"};
    return std::make_unique<PtyCaller>(o);
  }

  // Attached, with the door's menu and status rows on the monitor's screen.
  std::unique_ptr<PtyCaller> Attach() {
    auto m = Monitor({"1"});
    EXPECT_TRUE(m->WaitFor(
        [&] {
          auto& s = m->caller();
          return s.Contains("]: ? ") && s.Contains("Time Left") && s.Contains("Force Exit");
        },
        kWait))
        << m->caller().Dump();
    return m;
  }

  std::string Listing() {
    auto list = Monitor({});
    auto status = list->WaitExit(kWait);
    EXPECT_TRUE(status && status->code == 0);
    return list->CallerBytes();
  }
};

TEST_F(MonitorCall, ListingShowsTheNodeAndWhatItDoes) {
  std::string out = Listing();
  EXPECT_NE(out.find("JOHN SMITH"), std::string::npos) << out;
  EXPECT_NE(out.find("menu"), std::string::npos) << out;
  EXPECT_NE(out.find("\n1 "), std::string::npos) << out;
  EXPECT_NE(out.find("00:59:"), std::string::npos) << out;
}

TEST_F(MonitorCall, TheMonitorShowsTheCallersViewAndTheStatusRows) {
  auto m = Attach();
  auto& s = m->caller();
  // The caller's view in rows 1-23 as the caller sees it, the status rows
  // below, and the way out on the row under them.
  auto prompt = door->caller().Find("]: ? ");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(s.RowText(prompt->row), door->caller().RowText(prompt->row));
  EXPECT_NE(s.RowText(24).find("User: JOHN SMITH"), std::string::npos) << s.Dump();
  EXPECT_NE(s.RowText(25).find("[F6] Enter Chat"), std::string::npos) << s.Dump();
  EXPECT_NE(s.RowText(26).find("Ctrl-] detaches"), std::string::npos) << s.Dump();
  // The time in yellow on blue, as on the local screen.
  auto left = s.Find("Time Left:");
  ASSERT_TRUE(left);
  auto cell = s.CellAt(24, 71);
  EXPECT_EQ(cell.BrightFg(), 11);  // libvterm's yellow is 3; bright 11
  EXPECT_EQ(cell.bg, 4);           // blue
}

TEST_F(MonitorCall, F7ChatAndDetachFromTheMonitor) {
  auto m = Attach();
  auto& s = m->caller();
  m->Send(kF7);
  ASSERT_TRUE(m->WaitFor([&] { return s.RowText(24).find("01:04:") != std::string::npos; }, kWait))
      << s.Dump();
  // The door's own time grew too, not only the row.
  EXPECT_NE(Listing().find("01:04:"), std::string::npos);

  m->Send(kF6);
  ASSERT_TRUE(door->WaitFor("You are now in chat mode.", kWait)) << door->caller().Dump();
  m->Send("Hello");
  ASSERT_TRUE(door->WaitFor("Hello", kWait)) << door->caller().Dump();
  auto& c = door->caller();
  auto hello = c.Find("Hello");
  EXPECT_EQ(c.CellAt(hello->row, hello->col).BrightFg(), 15);  // the sysop's white
  door->Send("hi there");
  ASSERT_TRUE(m->WaitFor("hi there", kWait)) << s.Dump();
  m->Send(kF6);
  ASSERT_TRUE(door->WaitFor("Chat Mode now off.", kWait));

  m->Send(kDetach);
  auto status = m->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(m->CallerBytes().find("Detached from node 1"), std::string::npos);
  // The call goes on at its prompt.
  EXPECT_TRUE(door->Running());
  door->Send("Q\r");
  ASSERT_TRUE(door->WaitFor("Thank you for using:", kWait)) << door->caller().Dump();
  EXPECT_EQ(door->WaitExit(kWait)->code, 0);
}

TEST_F(MonitorCall, SeveralMonitorsWatchAtOnce) {
  auto a = Attach();
  auto b = Attach();
  // The colour toggle draws the menu again; both see it. (A sysop key
  // pressed while a text is shown only stops the text, as at the door's own
  // keyboard, so F7 comes at the prompt.)
  size_t before = door->CallerBytes().size();
  door->Send("C\r");
  ASSERT_TRUE(door->WaitFor([&] { return PromptSince(*door, before); }, kWait));
  for (auto* m : {a.get(), b.get()})
    EXPECT_TRUE(m->WaitFor([&] { return m->caller().Contains("]: ? "); }, kWait));
  b->Send(kF7);
  EXPECT_TRUE(a->WaitFor(
      [&] { return a->caller().RowText(24).find("01:04:") != std::string::npos; }, kWait))
      << a->caller().Dump();
}

struct Ending {
  const char* name;
  const char* reason;
};
void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class MonitorToldWhy : public MonitorCall, public ::testing::WithParamInterface<Ending> {};

TEST_P(MonitorToldWhy, WhenTheCallEnds) {
  auto m = Attach();
  std::string how = GetParam().name;
  if (how == "HangUp") door->HangUp();
  if (how == "Quit") door->Send("Q\r");
  if (how == "F10") m->Send(kF10);
  auto status = m->WaitExit(kWait);
  ASSERT_TRUE(status) << m->caller().Dump();
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(m->CallerBytes().find(std::string("Node 1: ") + GetParam().reason), std::string::npos)
      << m->CallerBytes();
  ASSERT_TRUE(door->WaitExit(kWait));
  // The door took its socket away.
  EXPECT_NE(access(SocketPath().c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, MonitorToldWhy,
                         ::testing::Values(Ending{"HangUp", "No Carrier."},
                                           Ending{"Quit", "The caller quit."},
                                           Ending{"F10", "The sysop ended the call (F10)."}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MonitorCall, AnotherUserIsClosedWithoutAnAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIP: needs root to connect as a second user";
  // Give the other user a way to the socket the directory would deny it:
  // a link elsewhere, open to everyone. The door must still say no.
  qtest::TempDir open;
  chmod(open.path().c_str(), 0755);
  std::string link = open.Path("node1.sock");
  ASSERT_EQ(::link(SocketPath().c_str(), link.c_str()), 0) << std::strerror(errno);
  chmod(link.c_str(), 0666);
  // The child makes system calls only: no allocation after the fork.
  std::string hello = tarnell::EncodeHello('L');
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, link.c_str(), sizeof addr.sun_path - 1);
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
    // The door may already have closed the socket: no SIGPIPE for that.
    if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) {
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWait) <= 0) _exit(6);
    char buf[16];
    _exit(read(fd, buf, sizeof buf) <= 0 ? 0 : 5);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st);
  EXPECT_EQ(WEXITSTATUS(st), 0) << "3: no setuid, 4: no connect, 5: the door answered, 6: no end";
  // Root is let in.
  int fd = ConnectTo(link);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  std::string got;
  EXPECT_TRUE(ReadsToEnd(fd, kWait, &got));
  EXPECT_EQ(got.substr(0, 1), "S");
  close(fd);
  unlink(link.c_str());
}

TEST_F(MonitorCall, GarbageEndsOnlyThatMonitor) {
  auto m = Attach();
  int fd = ConnectTo(SocketPath());
  ASSERT_GE(fd, 0);
  std::string junk = tarnell::EncodeHello('A') + "\x01\x02garbage that is no frame";
  ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  EXPECT_TRUE(ReadsToEnd(fd, kWait));
  close(fd);
  // The call and the other monitor go on.
  size_t before = door->CallerBytes().size();
  door->Send("C\r");
  ASSERT_TRUE(door->WaitFor([&] { return PromptSince(*door, before); }, kWait));
  m->Send(kF7);
  EXPECT_TRUE(m->WaitFor(
      [&] { return m->caller().RowText(24).find("01:04:") != std::string::npos; }, kWait))
      << m->caller().Dump();
  EXPECT_TRUE(door->Running());
}

TEST_F(MonitorCall, EightSilentConnectionsThenARealAttach) {
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(ConnectTo(SocketPath()));
    ASSERT_GE(silent.back(), 0);
  }
  auto m = Attach();
  EXPECT_TRUE(PromptSince(*door, 0));
  // Each silent one is closed without a word once its time for a hello is
  // up (5 seconds; the wait allows 6).
  for (int fd : silent) {
    std::string got;
    EXPECT_TRUE(ReadsToEnd(fd, 6000, &got));
    EXPECT_EQ(got, "");
    close(fd);
  }
  m->Send(kDetach);
  EXPECT_TRUE(m->WaitExit(kWait));
}

TEST_F(MonitorCall, AMonitorThatNeverReadsDoesNotHoldTheCallerUp) {
  int fd = ConnectTo(SocketPath());
  ASSERT_GE(fd, 0);
  std::string hello = tarnell::EncodeHello('A');
  ASSERT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  // Screen after screen while it reads nothing (the colour toggle draws the
  // whole menu each time); the bound on its queue is proven in the server's
  // own tests, this is the caller's side of it.
  for (int i = 0; i < 150; ++i) {
    size_t before = door->CallerBytes().size();
    door->Send("C\r");
    ASSERT_TRUE(door->WaitFor([&] { return PromptSince(*door, before); }, kWait)) << "toggle " << i;
  }
  door->Send("Q\r");
  ASSERT_TRUE(door->WaitFor("Thank you for using:", kWait));
  ASSERT_TRUE(door->WaitExit(kWait));
  // What the slow monitor gets in the end is whole frames, with the reason last.
  std::string got;
  EXPECT_TRUE(ReadsToEnd(fd, kWait, &got));
  close(fd);
  tarnell::FrameReader reader;
  reader.Append(got);
  std::optional<tarnell::MonitorFrame> last;
  while (auto f = reader.Next()) last = f;
  EXPECT_FALSE(reader.Malformed());
  EXPECT_EQ(reader.Buffered(), 0u);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->type, tarnell::MonitorMsg::kEnd);
  EXPECT_EQ(last->payload, "The caller quit.");
}

TEST(MonitorLocalCall, IsListedByItsProcessAndCanBeWatched) {
  DoorDirs dirs;
  auto options = dirs.CallOptions({"LOCAL"});
  options.callerEncoding = qtest::Encoding::kUtf8;  // the sysop's own terminal
  options.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  options.unsetEnv = {"LINES", "COLUMNS"};
  PtyCaller door(options);
  ASSERT_TRUE(door.WaitFor([&] { return door.caller().Contains("Time Left"); }, kWait))
      << door.caller().Dump();
  std::string name = "local-" + std::to_string(door.pid());
  PtyCaller::Options o;
  o.args = {"monitor"};
  o.runtimeDir = door.RuntimeDir();
  PtyCaller list(o);
  ASSERT_TRUE(list.WaitExit(kWait));
  EXPECT_NE(list.CallerBytes().find(name), std::string::npos) << list.CallerBytes();
  o.args = {"monitor", name};
  o.rows = 26;
  o.callerEncoding = qtest::Encoding::kUtf8;
  o.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  o.unsetEnv = {"LINES", "COLUMNS"};
  PtyCaller m(o);
  ASSERT_TRUE(m.WaitFor([&] { return m.caller().Contains("Time Left"); }, kWait))
      << m.caller().Dump();
  // The door's own terminal keeps working beside it.
  door.Send("Q\r");
  auto status = m.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(m.CallerBytes().find("Node " + name + ": The caller quit."), std::string::npos);
  EXPECT_EQ(door.WaitExit(kWait)->code, 0);
}

TEST(MonitorDirectory, AnOpenDirectoryIsRefusedWithOneLineAndTheCallGoesOn) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  qtest::TempDir run;
  mkdir(run.Path("quillan").c_str(), 0700);
  chmod(run.Path("quillan").c_str(), 0777);
  auto options = dirs.CallOptions();
  options.lineOnSecondPty = true;  // the sysop's terminal shows the line
  options.runtimeDir = run.path();
  PtyCaller door(options);
  ASSERT_TRUE(door.WaitFor("]: ? ", kWait)) << door.caller().Dump();
  EXPECT_NE(door.LocalBytes().find("is open to other users."), std::string::npos);
  EXPECT_FALSE(run.Exists("quillan/node1.sock"));
  door.Send("Q\r");
  EXPECT_EQ(door.WaitExit(kWait)->code, 0);
}

TEST(MonitorDirectory, TheMonitorDoesNotTrustAnOpenDirectory) {
  qtest::TempDir run;
  mkdir(run.Path("quillan").c_str(), 0700);
  chmod(run.Path("quillan").c_str(), 0777);
  for (std::vector<std::string> args : {std::vector<std::string>{"monitor"}, {"monitor", "1"}}) {
    PtyCaller::Options o;
    o.args = args;
    o.runtimeDir = run.path();
    PtyCaller m(o);
    auto status = m.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(m.CallerBytes().find("/quillan is open to other users."), std::string::npos)
        << m.CallerBytes();
  }
}

TEST(MonitorDirectory, NoDoorsRunning) {
  qtest::TempDir run;
  PtyCaller::Options o;
  o.args = {"monitor"};
  o.runtimeDir = run.path();
  PtyCaller list(o);
  auto status = list.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(list.CallerBytes().find("No doors are running."), std::string::npos);
  PtyCaller::Options a = o;
  a.args = {"monitor", "4"};
  PtyCaller attach(a);
  status = attach.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(attach.CallerBytes().find("no door is running on node 4."), std::string::npos);
}

}  // namespace
