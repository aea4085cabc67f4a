// Opening the caller's line from a DOOR32.SYS hand-over: the inherited TCP
// socket becomes a telnet line with keepalive; a Unix socket is used plain;
// TARNELL_TELNET=off leaves telnet out; a handle that is no socket, or no
// inherited connected stream socket, falls back to standard I/O with a note
// for the sysop.
#include <arpa/inet.h>
#include <fcntl.h>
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

// The opened line, or null where it could not be opened.
std::unique_ptr<Port> PortOrNull(Result<std::unique_ptr<Port>, KitCode> opened) {
  return opened ? std::move(*opened) : nullptr;
}

TEST(SocketLine, AnInheritedTcpSocketSpeaksTelnetWithKeepalive) {
  unsetenv("TARNELL_TELNET");
  TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  SystemClock clock;
  StdioLineOpener opener(clock);
  auto port = PortOrNull(opener.Open(Door32Line(tcp.door)));
  ASSERT_TRUE(port);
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
    auto port = PortOrNull(opener.Open(Door32Line(tcp.door)));
    unsetenv("TARNELL_TELNET");
    ASSERT_TRUE(port);
    EXPECT_NE(dynamic_cast<FdPort*>(port.get()), nullptr);
  }
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  StdioLineOpener opener(clock);
  auto port = PortOrNull(opener.Open(Door32Line(sv[0])));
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
  LineSettings serial;  // a DOOR.SYS call: type 1
  auto port = PortOrNull(opener.Open(serial));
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
    auto port = PortOrNull(opener.Open(Door32Line(handle)));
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

// Every socket a drop file may name, as the door finds it: only a connected
// stream socket that was open when the door started is the caller's line.
TEST(SocketLine, OnlyAnInheritedConnectedStreamSocketIsTheLine) {
  auto loopback = [] {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  };
  // A connected UDP socket: its peer can vanish without a word.
  int udpPeer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback();
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(udpPeer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(udpPeer, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A listening socket: no caller on it.
  int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any = loopback();
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  InheritedDescriptors inherited = InheritedDescriptors::Take();
  // Opened after the start: the door's own, such as its monitor socket.
  TcpPair own;
  ASSERT_GE(own.door, 0);
  struct Case {
    const char* what;
    int fd;
    std::string problem;
  };
  const Case cases[] = {
      {"a TCP connection", tcp.door, ""},
      {"a Unix stream socketpair", pair[0], ""},
      {"the door's own descriptor", own.door, "was opened by the door itself, not inherited"},
      {"a connected UDP socket", udp, "is no stream socket"},
      {"a listening socket", listening, "is not connected (a listening socket?)"},
      {"a pipe's end", pipeEnds[0], "is no open socket"},
      {"no descriptor", -1, "is no open socket"},
  };
  SystemClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto handOver = CheckHandOver(c.fd, inherited);
    EXPECT_EQ(handOver ? "" : handOver.error(), c.problem);
    StdioLineOpener opener(clock, inherited);
    EXPECT_EQ(opener.TakesHandle(c.fd), c.problem.empty());
    if (c.problem.empty()) {
      auto port = PortOrNull(opener.Open(Door32Line(c.fd)));
      ASSERT_TRUE(port);
      EXPECT_EQ(opener.LineFd(), c.fd);
      EXPECT_EQ(opener.TakeNote(), "");
    } else {
      // What the sysop is told; the line itself falls back to standard I/O
      // (this test's own, which may or may not open).
      auto port = PortOrNull(opener.Open(Door32Line(c.fd)));
      std::string note = opener.TakeNote();
      EXPECT_NE(note.find(std::to_string(c.fd) + " " + c.problem), std::string::npos) << note;
      EXPECT_NE(note.find("standard input and output"), std::string::npos) << note;
      EXPECT_NE(opener.LineFd(), c.fd);
    }
  }
  for (int fd : {udpPeer, udp, listening, pair[0], pair[1], pipeEnds[0], pipeEnds[1]}) close(fd);
}

}  // namespace
}  // namespace tarnell
