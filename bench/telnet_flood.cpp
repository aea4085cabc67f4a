// A hostile caller over the telnet socket a BBS hands over in DOOR32.SYS: the
// door is started on the accepted end of a loopback TCP connection (its
// standard input and output, named as handle 0 in DOOR32.SYS; no terminal,
// so it runs headless, as under a BBS daemon), and once its menu stands the
// caller floods it for SECONDS:
//
// - the flood: keys as fast as the door takes them, at the menu's answer
//   (the line editor), with everything the door sends read back;
// - the storm: telnet requests (IAC WILL ECHO) over and over, and nothing
//   the door sends read, so its answers can only pile up.
//
// Each on a door of its own; afterwards the caller hangs up (closes the
// connection) and the time until the door has exited is taken.
//
// usage: telnet_flood QUILLAN NODE_DIR SECONDS
// Prints `name: value` lines: the door's peak memory in MB for each, what
// was sent, and the hang-up times in milliseconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/door_on_pty.h"
#include "tests/common/peer_process.h"

namespace {

using bench::Now;
using bench::PeakRssKb;

struct Call {
  std::unique_ptr<qtest::PeerProcess> door;
  int caller = -1;
  std::string seen;
};

// A connected pair on loopback: the caller's end and the door's end.
bool Connect(int& caller, int& line) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  caller = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && caller >= 0 && connect(caller, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  line = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (listener >= 0) close(listener);
  return ok && line >= 0;
}

// The node's DOOR32.SYS for a telnet caller on handle 0.
bool WriteDoor32(const std::string& node) {
  std::ofstream out(node + "/DOOR32.SYS", std::ios::binary | std::ios::trunc);
  for (const char* l :
       {"2", "0", "115200", "Bench BBS 1.0", "7", "Jane Doe", "jdoe", "50", "60", "1", "1"})
    out << l << "\r\n";
  return static_cast<bool>(out);
}

// Reads what the door sent until `text` has come, or `timeout` seconds.
bool ReadUntil(Call& c, const std::string& text, double timeout) {
  double end = Now() + timeout;
  while (c.seen.find(text) == std::string::npos && Now() < end) {
    pollfd p{c.caller, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>((end - Now()) * 1000) + 1) <= 0) continue;
    char buf[65536];
    ssize_t n = read(c.caller, buf, sizeof buf);
    if (n <= 0) break;
    c.seen.append(buf, static_cast<size_t>(n));
  }
  return c.seen.find(text) != std::string::npos;
}

bool StartCall(Call& c, const std::string& binary, const std::string& node) {
  int line = -1;
  if (!WriteDoor32(node) || !Connect(c.caller, line)) return false;
  c.door = std::make_unique<qtest::PeerProcess>(
      line, std::vector<std::string>{binary, node + "/DOOR32.SYS"}, node, node + "/.door.log");
  close(line);  // the door holds the connection now
  return c.door->Started() && ReadUntil(c, "]: ? ", 10);
}

// Sends `unit` over and over for `seconds`, reading back what comes when
// `readBack`; returns the bytes sent.
double Flood(Call& c, const std::string& unit, double seconds, bool readBack) {
  fcntl(c.caller, F_SETFL, fcntl(c.caller, F_GETFL) | O_NONBLOCK);
  std::string block;
  while (block.size() < 65536) block += unit;
  double sent = 0;
  size_t at = 0;  // where in the block the next write starts
  for (double end = Now() + seconds; Now() < end;) {
    pollfd p{c.caller, static_cast<short>(POLLOUT | (readBack ? POLLIN : 0)), 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (p.revents & POLLIN) {
      char buf[65536];
      while (read(c.caller, buf, sizeof buf) > 0) {
      }
    }
    if (p.revents & POLLOUT) {
      ssize_t n = write(c.caller, block.data() + at, block.size() - at);
      if (n > 0) {
        sent += static_cast<double>(n);
        at = (at + static_cast<size_t>(n)) % unit.size();
      }
    }
    if (p.revents & (POLLHUP | POLLERR)) break;
  }
  return sent;
}

// The caller hangs up; milliseconds until the door exits (-1: not in 30 s).
double HangUp(Call& c) {
  double t0 = Now();
  close(c.caller);
  c.caller = -1;
  return c.door->WaitOrKill(30000) == -1 ? -1 : (Now() - t0) * 1000;
}

// One flood on a door of its own: its figures under `name`.
bool Measure(const char* name, const std::string& binary, const std::string& node,
             const std::string& unit, double seconds, bool readBack) {
  Call c;
  if (!StartCall(c, binary, node)) {
    std::fprintf(stderr, "%s: the door did not show its menu (see %s/.door.log)\n", name,
                 node.c_str());
    return false;
  }
  double sent = Flood(c, unit, seconds, readBack);
  long peak = PeakRssKb(c.door->pid());
  double ms = HangUp(c);
  if (peak < 0 || ms < 0) {
    std::fprintf(stderr, "%s: the door %s\n", name,
                 peak < 0 ? "ended during the flood" : "did not exit within 30 s");
    return false;
  }
  std::printf("telnet_%s_peak_rss_mb: %.1f\n", name, static_cast<double>(peak) / 1024);
  std::printf("telnet_%s_sent_mb: %.0f\n", name, sent / (1024 * 1024));
  std::printf("hangup_after_%s_ms: %.1f\n", name, ms);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time: a log the figures are sent to gets each one as it is
  // printed, in order with the messages on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s QUILLAN NODE_DIR SECONDS\n", argv[0]);
    return 2;
  }
  std::string binary = argv[1], node = argv[2];
  double seconds = std::atof(argv[3]);
  const std::string willEcho = {'\xff', '\xfb', '\x01'};
  bool ok = Measure("flood", binary, node, "z", seconds, true) &&
            Measure("storm", binary, node, willEcho, seconds, false);
  return ok ? 0 : 1;
}
