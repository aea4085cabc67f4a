// The real door handed a TCP socket in DOOR32.SYS while its standard I/O is
// a terminal as well, as some BBS packages start it. A pty the BBS (here the
// test) made for the call and holds beside the socket is the caller's line,
// found in /proc or through the door's own session on it, and the socket
// never carries a byte; a terminal whose master another process holds is
// not the BBS's, and the call is on the socket. TARNELL_LINE=socket keeps
// the socket whatever the terminal. The choice is one line in the sysop's
// record.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/common/door_fixture.h"
#include "tests/common/tcp_door.h"
#include "tests/common/telnet_relay.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 10000;

// A connected TCP pair on the loopback: the caller's end and the BBS's.
std::pair<int, int> TcpPair() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return {-1, -1};
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {-1, -1};
  int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  return {client, server};
}

std::string Door32For(int socket) {
  std::vector<std::string> lines = qtest::Door32Lines();
  lines[1] = std::to_string(socket);
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

struct OwnPtyCase {
  bool controllingTerminal;
  std::vector<std::string> env;
  bool onPty;
  std::string reason;  // in the sysop's line
  const char* name;
};

struct LineChoiceOwnPty : ::testing::TestWithParam<OwnPtyCase> {};

TEST_P(LineChoiceOwnPty, ThePtyTheBbsHoldsIsTheLineUnlessTheSysopSaysSocket) {
  const OwnPtyCase& c = GetParam();
  DoorDirs dirs;
  auto [client, server] = TcpPair();
  ASSERT_GE(server, 3);
  dirs.WriteNodeFile("DOOR32.SYS", Door32For(server));
  PtyCaller::Options o = dirs.CallOptions();
  std::string log = dirs.root() + "/sysop.log";
  o.env = c.env;
  o.env.push_back("TARNELL_LOG=" + log);
  o.stderrPath = dirs.root() + "/door.err";
  o.controllingTerminal = c.controllingTerminal;
  o.handOver = {server};
  PtyCaller door(o);
  // The test holds the pty's master and the socket, as the BBS would.
  if (c.onPty) {
    ASSERT_TRUE(door.WaitFor("QUILLAN MENU [", kWait)) << door.caller().Dump();
    door.Send("Q\r");
    ASSERT_TRUE(door.WaitFor("Thank you for using: Quillan", kWait)) << door.caller().Dump();
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    fcntl(client, F_SETFL, O_NONBLOCK);
    char b;
    EXPECT_EQ(read(client, &b, 1), -1) << "the socket carried a byte";
    EXPECT_EQ(errno, EAGAIN);
  } else {
    qtest::TelnetRelay caller(client);
    client = -1;
    ASSERT_TRUE(caller.Expect("QUILLAN MENU [")) << caller.Seen();
    caller.Send("Q\r");
    ASSERT_TRUE(caller.Expect("Thank you for using: ")) << caller.Seen();
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(door.CallerBytes().find("QUILLAN"), std::string::npos);
  }
  std::string record = qtest::ReadWholeFile(log);
  EXPECT_NE(
      record.find("The caller's line is " +
                  (c.onPty ? door.LinePath() : "the drop file's socket " + std::to_string(server))),
      std::string::npos)
      << record;
  EXPECT_NE(record.find(c.reason), std::string::npos) << record;
  if (client >= 0) close(client);
  close(server);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineChoiceOwnPty,
    ::testing::Values(
        OwnPtyCase{false, {}, true, "holds its pty and the socket too", "MasterSeenInProc"},
        OwnPtyCase{true, {}, true, "leads a session of its own", "DoorsOwnSession"},
        OwnPtyCase{false, {"TARNELL_LINE=socket"}, false, "(TARNELL_LINE=socket)", "Forced"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LineChoice, ATerminalAnotherProcessHoldsLeavesTheCallOnTheSocket) {
  DoorDirs dirs;
  auto [client, server] = TcpPair();
  ASSERT_GE(server, 3);
  dirs.WriteNodeFile("DOOR32.SYS", Door32For(server));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // A process of its own (the sysop's terminal program, say) holds the
  // master; the test lets go of it, so no process holds both.
  qtest::SpawnOptions h;
  h.argv = {"sleep", "60"};
  h.stdio[0].fd = master;
  qtest::SpawnResult holder = qtest::Spawn(h);
  ASSERT_TRUE(holder.Started()) << holder.error;
  close(master);
  std::string log = dirs.root() + "/sysop.log";
  qtest::SpawnOptions d;
  d.argv = {dirs.binary()};
  d.cwd = dirs.node();
  qtest::TempDir runtime;
  d.env = {"TARNELL_LOG=" + log, "XDG_RUNTIME_DIR=" + runtime.path()};
  d.stdio[0].fd = d.stdio[1].fd = slave;
  d.stdio[2].path = dirs.root() + "/door.err";
  d.handOver = {server};
  qtest::SpawnResult started = qtest::Spawn(d);
  ASSERT_TRUE(started.Started()) << started.error;
  close(slave);
  close(server);
  qtest::TelnetRelay caller(client);
  ASSERT_TRUE(caller.Expect("QUILLAN MENU [")) << caller.Seen();
  caller.Send("Q\r");
  ASSERT_TRUE(caller.Expect("Thank you for using: ")) << caller.Seen();
  auto status = started.child->Wait(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  std::string record = qtest::ReadWholeFile(log);
  EXPECT_NE(record.find("The caller's line is the drop file's socket " + std::to_string(server) +
                        ": standard I/O is /dev/pts/"),
            std::string::npos)
      << record;
}

}  // namespace
