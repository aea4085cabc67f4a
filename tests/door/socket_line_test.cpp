// Opening the caller's line from a DOOR32.SYS hand-over: the inherited TCP
// socket becomes a telnet line with keepalive; a Unix socket is used plain;
// TARNELL_TELNET=off leaves telnet out; a handle that is no socket falls
// back to standard I/O with a note for the sysop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "door/stdio_line.h"
#include "serial/fd_port.h"
#include "serial/telnet_port.h"

namespace tarnell {
namespace {

// A connected TCP pair on 127.0.0.1: the door's end and the caller's.
struct TcpPair {
  int door = -1, caller = -1;
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
  }
  ~TcpPair() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
};

LineSettings Door32Line(int handle) {
  LineSettings s;
  s.commType = 2;
  s.handle = handle;
  return s;
}

TEST(SocketLine, AnInheritedTcpSocketSpeaksTelnetWithKeepalive) {
  unsetenv("TARNELL_TELNET");
  TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  SystemClock clock;
  StdioLineOpener opener(clock);
  KitCode status = KitCode{-1};
  auto port = opener.Open(Door32Line(tcp.door), status);
  ASSERT_TRUE(port);
  EXPECT_EQ(status, KitCode::kOk);
  EXPECT_EQ(opener.LineFd(), tcp.door);
  EXPECT_EQ(opener.TakeNote(), "");
  EXPECT_NE(dynamic_cast<TelnetPort*>(port.get()), nullptr);
  int on = 0, idle = 0;
  socklen_t len = sizeof on;
  getsockopt(tcp.door, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
  len = sizeof idle;
  getsockopt(tcp.door, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
  EXPECT_EQ(on, 1);
  EXPECT_LE(idle, 120);
  // The caller's data comes through decoded, and 0xFF goes out doubled.
  ASSERT_EQ(write(tcp.caller, "\xff\xfd\x01Q", 4), 4);
  EXPECT_EQ(port->ReadByte(2000), 'Q');
  port->PutString("\xff");
  port->WaitOutput(0, 1000);
  char buf[64];
  ssize_t n = read(tcp.caller, buf, sizeof buf);
  ASSERT_GT(n, 2);
  EXPECT_EQ(std::string(buf + n - 2, 2), "\xff\xff");
  // The caller hangs up: the carrier is gone at once.
  close(tcp.caller);
  tcp.caller = -1;
  EXPECT_EQ(port->ReadByte(2000), kReadLineGone);
  EXPECT_FALSE(port->CarrierDetect());
}

TEST(SocketLine, TelnetOffAndUnixSocketsArePlain) {
  SystemClock clock;
  {
    setenv("TARNELL_TELNET", "Off", 1);
    TcpPair tcp;
    StdioLineOpener opener(clock);
    KitCode status = KitCode{-1};
    auto port = opener.Open(Door32Line(tcp.door), status);
    unsetenv("TARNELL_TELNET");
    ASSERT_TRUE(port);
    EXPECT_NE(dynamic_cast<FdPort*>(port.get()), nullptr);
  }
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  StdioLineOpener opener(clock);
  KitCode status = KitCode{-1};
  auto port = opener.Open(Door32Line(sv[0]), status);
  ASSERT_TRUE(port);
  EXPECT_NE(dynamic_cast<FdPort*>(port.get()), nullptr);
  EXPECT_EQ(opener.LineFd(), sv[0]);
  port.reset();
  close(sv[0]);
  close(sv[1]);
  EXPECT_TRUE(TelnetWanted(nullptr));
  EXPECT_TRUE(TelnetWanted("on"));
  EXPECT_FALSE(TelnetWanted("0"));
  EXPECT_FALSE(TelnetWanted("no"));
}

TEST(SocketLine, StandardInputThatIsATcpSocketSpeaksTelnet) {
  // A BBS that passes the raw connection as standard input and output.
  unsetenv("TARNELL_TELNET");
  TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  int savedIn = dup(0), savedOut = dup(1);
  ASSERT_GE(savedIn, 0);
  ASSERT_GE(savedOut, 0);
  dup2(tcp.door, 0);
  dup2(tcp.door, 1);
  SystemClock clock;
  StdioLineOpener opener(clock);
  KitCode status = KitCode{-1};
  LineSettings serial;  // a DOOR.SYS call: type 1
  auto port = opener.Open(serial, status);
  bool telnet = dynamic_cast<TelnetPort*>(port.get()) != nullptr;
  int lineFd = opener.LineFd();
  port.reset();
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn);
  close(savedOut);
  EXPECT_TRUE(telnet);
  EXPECT_EQ(lineFd, 0);
  char buf[64];
  EXPECT_GT(read(tcp.caller, buf, sizeof buf), 0);  // the opening offers
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0xFF);
}

TEST(SocketLine, NoSocketMeansStandardIoAndANote) {
  SystemClock clock;
  for (int handle : {-1, 0, 999}) {  // 0: the test's stdin, no socket
    SCOPED_TRACE(handle);
    StdioLineOpener opener(clock);
    KitCode status = KitCode{-1};
    auto port = opener.Open(Door32Line(handle), status);
    std::string note = opener.TakeNote();
    EXPECT_NE(note.find("handle " + std::to_string(handle) + " is no open socket"),
              std::string::npos)
        << note;
    EXPECT_NE(note.find("standard input and output"), std::string::npos);
    if (port) {
      EXPECT_EQ(opener.LineFd(), 0);
    }
  }
}

}  // namespace
}  // namespace tarnell
