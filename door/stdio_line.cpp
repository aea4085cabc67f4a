/*
 * Picks the descriptors that carry the caller's line and wraps them in a Port. Open tries a
 * handed-over socket, then the device in TARNELL_LINE, then standard input and output. Sockets go
 * through OpenSocket, which adds keepalive and, if wanted, telnet when they are TCP. Along the way
 * lineFd_ keeps the descriptor to watch and note_ the text that TakeNote hands out.
 */
#include "door/stdio_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "serial/fd_port.h"
#include "serial/kit_status.h"
#include "serial/telnet_port.h"
#include "support/text.h"

namespace tarnell {
namespace {

// Keepalive probes after a minute of silence, every 15 seconds, four
// unanswered ones: a caller whose connection vanished without a word is
// gone after about two minutes, not after the kernel's two hours.
void KeepAlive(int fd) {
  int on = 1, idle = 60, interval = 15, count = 4;
  // The results are ignored: a refused option leaves the line usable, just slower to notice a lost
  // caller.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

bool IsSocket(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsTcpSocket(int fd) {
  if (!IsSocket(fd)) return false;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  // Rules out Unix sockets, which can be streams too; the type test below rules out UDP.
  if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) return false;
  int type = 0;
  // getsockname has overwritten len with the address size, so it must be set again for the int.
  len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

bool TelnetWanted(const char* setting) {
  if (!setting) return true;
  // Only these three words turn telnet off, in either case; any other value, such as "false",
  // leaves it on.
  std::string v = UpperCaseText(setting);
  return !(v == "OFF" || v == "NO" || v == "0");
}

std::unique_ptr<Port> StdioLineOpener::OpenSocket(int fd, bool owned) {
  std::unique_ptr<Port> port = std::make_unique<FdPort>(fd, fd, clock_, owned);
  if (IsTcpSocket(fd)) {
    KeepAlive(fd);
    if (TelnetWanted(std::getenv("TARNELL_TELNET")))
      port = std::make_unique<TelnetPort>(std::move(port), clock_);
  }
  lineFd_ = fd;
  return port;
}

std::unique_ptr<Port> StdioLineOpener::Open(const LineSettings& settings, KitCode& status) {
  status = KitCode::kOk;
  if (settings.commType == 2) {
    std::string problem = HandOverProblem(settings.handle, inherited_);
    if (problem.empty()) return OpenSocket(settings.handle, false);
    // No return here: a refused handle falls through to the device or standard I/O, and a later
    // failure replaces this note.
    note_ = "The drop file's socket handle " + NumberText(settings.handle) + " " + problem +
            ": the caller's line is standard input and output.";
  }
  const char* device = std::getenv("TARNELL_LINE");
  if (device && *device) {
    auto port = FdPort::OpenDevice(device, settings, clock_, status);
    if (port)
      lineFd_ = port->InputFd();
    else
      note_ = std::string(device) + ": " + std::strerror(errno);
    // A named device that fails to open ends the attempt with null; standard I/O is not tried in
    // its place.
    return port;
  }
  if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) {
    status = KitCode::kPortOpenFailed;
    note_ = "standard input or output is not open";
    return nullptr;
  }
  // A BBS that passes the connection as standard I/O without stripping
  // telnet: the socket is both.
  if (IsTcpSocket(0) && IsTcpSocket(1)) {
    // Descriptors 0 and 1 could be two different connections. Equal inodes mean one socket, so
    // descriptor 0 alone serves both directions.
    struct stat in {
    }, out{};
    fstat(0, &in);
    fstat(1, &out);
    if (in.st_ino == out.st_ino) return OpenSocket(0, false);
  }
  auto port = std::make_unique<FdPort>(0, 1, clock_);
  if (!port->MakeRaw()) {
    status = KitCode::kPortSetupFailed;
    note_ = std::string("standard input: ") + std::strerror(errno);
    return nullptr;
  }
  // Output goes to descriptor 1, but LineFd reports the input side.
  lineFd_ = 0;
  return port;
}

}  // namespace tarnell
