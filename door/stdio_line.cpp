/*
 * Finds the descriptor the caller is on and wraps it in a Port. Open tries the drop file's socket
 * first, then a device named in the environment, then standard input and output; OpenSocket and
 * OpenStdio build the port for the first and last, and OpenStdio passes to OpenSocket when both
 * its descriptors are one TCP socket. The choice between socket and terminal is kept once made, so
 * TakesHandle and Open agree whichever runs first. A successful open leaves the descriptor in
 * lineFd_.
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

#include "door/line_choice.h"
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
  // A stream socket need not be TCP: a Unix-domain one from socketpair is turned away here, as the
  // TCP options and telnet do not belong on it.
  if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) return false;
  int type = 0;
  // getsockname has overwritten len with the address's size, so it is set again for the int that
  // getsockopt fills.
  len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

bool TelnetWanted(const char* setting) {
  if (!setting) return true;
  std::string v = UpperCaseText(setting);
  // Anything else, an empty value or a misspelling included, leaves telnet on.
  return !(v == "OFF" || v == "NO" || v == "0");
}

bool TelnetForced(const char* setting) {
  if (!setting) return false;
  std::string v = UpperCaseText(setting);
  return v == "ON" || v == "YES" || v == "1";
}

bool LineNamesDevice(const char* setting) {
  if (!setting || !*setting) return false;
  std::string v = UpperCaseText(setting);
  return v != "STDIO" && v != "SOCKET";
}

std::unique_ptr<Port> StdioLineOpener::OpenSocket(int fd, bool owned) {
  std::unique_ptr<Port> port = std::make_unique<FdPort>(fd, fd, clock_, owned);
  if (IsTcpSocket(fd)) {
    KeepAlive(fd);
    const char* telnet = std::getenv("TARNELL_TELNET");
    if (TelnetWanted(telnet))
      port = std::make_unique<TelnetPort>(
          std::move(port), clock_,
          TelnetForced(telnet) ? TelnetPort::Start::kAlways : TelnetPort::Start::kUntilSilent,
          laterNotes_);
  }
  lineFd_ = fd;
  return port;
}

bool StdioLineOpener::TerminalChosen(int fd) {
  // The first answer stands for later calls, whatever fd they pass.
  if (terminalChosen_) return *terminalChosen_;
  std::string setting =
      UpperCaseText(std::getenv("TARNELL_LINE") ? std::getenv("TARNELL_LINE") : "");
  if (setting == "STDIO" || setting == "SOCKET") {
    terminalChosen_ = setting == "STDIO";
    choiceNote_ = std::string("The caller's line is ") +
                  (*terminalChosen_ ? "standard input and output"
                                    : "the drop file's socket " + NumberText(fd)) +
                  " (TARNELL_LINE=" + std::getenv("TARNELL_LINE") + ").";
    return *terminalChosen_;
  }
  std::optional<LineChoice> choice = ChooseCallersLine(fd);
  // Without a choice the result is false: the socket is the line, and choiceNote_ stays empty.
  terminalChosen_ = choice && choice->terminal;
  if (choice) choiceNote_ = "The caller's line is " + choice->reason + ".";
  return *terminalChosen_;
}

bool StdioLineOpener::TakesHandle(int fd) {
  // The check comes first, so a handle that fails it never settles terminalChosen_.
  return CheckHandOver(fd, inherited_) && !TerminalChosen(fd);
}

Result<std::unique_ptr<Port>, KitCode> StdioLineOpener::Open(const LineSettings& settings) {
  const char* device = std::getenv("TARNELL_LINE");
  // A handle that passes the check returns from this block before TARNELL_LINE is looked at as a
  // device; a refused one falls through to the code below.
  if (settings.commType == 2) {
    auto handOver = CheckHandOver(settings.handle, inherited_);
    if (handOver) {
      bool terminal = TerminalChosen(settings.handle);
      // Copied, not moved: TerminalChosen writes choiceNote_ only once, while TakeNote moves note_
      // away.
      note_ = choiceNote_;
      if (!terminal) return OpenSocket(settings.handle, false);
      return OpenStdio();
    }
    note_ = "The drop file's socket handle " + NumberText(settings.handle) + " " +
            handOver.error() + ": the caller's line is standard input and output.";
  }
  if (LineNamesDevice(device)) {
    auto port = FdPort::OpenDevice(device, settings, clock_);
    if (!port) {
      note_ = std::string(device) + ": " + std::strerror(errno);
      return Failed(port.error());
    }
    lineFd_ = (*port)->InputFd();
    return std::unique_ptr<Port>(std::move(*port));
  }
  return OpenStdio();
}

Result<std::unique_ptr<Port>, KitCode> StdioLineOpener::OpenStdio() {
  if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) {
    note_ = "standard input or output is not open";
    return Failed(KitCode::kPortOpenFailed);
  }
  // A BBS that passes the connection as standard I/O without stripping
  // telnet: the socket is both.
  if (IsTcpSocket(0) && IsTcpSocket(1)) {
    struct stat in {
    }, out{};
    fstat(0, &in);
    fstat(1, &out);
    // Equal inode numbers mean 0 and 1 are duplicates of one socket; two different sockets are
    // left to the plain two-descriptor port below.
    if (in.st_ino == out.st_ino) return OpenSocket(0, false);
  }
  auto port = std::make_unique<FdPort>(0, 1, clock_);
  if (!port->MakeRaw()) {
    note_ = std::string("standard input: ") + std::strerror(errno);
    return Failed(KitCode::kPortSetupFailed);
  }
  lineFd_ = 0;
  return std::unique_ptr<Port>(std::move(port));
}

}  // namespace tarnell
