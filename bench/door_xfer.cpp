// door_xfer: the door's own download speed, for bench/door_xfer. The real
// door is started as a BBS starts it and a caller downloads the day's
// archive with lrzsz on the caller's end of the line; then the very archive
// the door packed goes by tarnell-send and by lrzsz's own sender (sz, or sb
// for YMODEM) over the same kind of line to the same receiver.
//
//   door_xfer --send TARNELL_SEND --work DIR --door-sys TEMPLATE
//             --door NAME=QUILLAN [--door NAME=QUILLAN ...]
//             [--link tcp|pty] [--protocol zmodem|ymodem] [--pairs N]
//
// The line: tcp is a loopback connection whose accepted end the door
// inherits, named on line 2 of a DOOR32.SYS (comm type 2) as a BBS with its
// own telnet server hands it over, with TARNELL_TELNET=off (a BBS that has
// taken telnet off the socket: rz reads the bytes as they come); pty is a
// pseudo-terminal whose slave is the door's controlling terminal and
// standard I/O (a DOOR.SYS made from TEMPLATE), the receiver on the master.
// The connect rate is 0 (unknown) in both drop files, as tarnell-send
// knows none either. Each door is one call for the whole run, in a node
// directory of its own under DIR (node number 1, 2, ...): D packs the day's
// issue, the protocol's key starts the transfer. The peers' sender runs on
// the far end of a line of the same kind (the accepted end; the slave).
//
// The time: for ZMODEM, once the sender's first byte is on the line (the
// door's after the text that names the protocol, read a byte at a time so
// none of the sender's is taken), the receiver (rz -q -y; rb -q -y) starts
// on our end, and the time runs from its start to its end. A YMODEM sender
// writes nothing before the receiver's first request, so there the peers'
// sender starts right before the receiver, its start-up inside the time.
// A run counts only when the receiver exits 0 (and a peer's sender too) and
// the file it wrote is the archive.
//
// With --caller-nodelay on, our end of a tcp line has TCP_NODELAY. Without
// it rz's second small answer at the start waits under Nagle for an ACK,
// and the door's connection, after a menu's worth of typing, is in the
// kernel's delayed-ACK mode while a fresh one is not: the door alone then
// loses about 40 ms a transfer (one delayed ACK), which the figure shows
// as what a caller meets; the NODELAY figure compares the senders alone.
//
// The rounds: every entrant (the doors, tarnell-send, lrzsz) once a round,
// in the order given on odd rounds and backwards on even ones, so that all
// meet the same load. Figures are medians with the quartiles beside; the
// ratios are per round (the other's seconds / the door's: above 1 the door
// is faster), and the door's CPU is its own over the receiver's run.
// Prints `name: value` lines.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/door_on_pty.h"
#include "tests/common/peer_process.h"
#include "tests/common/spawn.h"

namespace {

using bench::Now;

struct Options {
  std::string send, work, doorSys;
  std::vector<std::pair<std::string, std::string>> doors;  // name, binary
  bool pty = false;
  bool ymodem = false;
  int pairs = 5;
  bool nodelay = false;  // the caller's end with TCP_NODELAY
};

// What one run gave.
struct Run {
  bool ok = false;
  double seconds = 0;
  double senderCpu = 0;  // the sender's CPU seconds (the door's over the run)
  std::string why;       // for a failed run
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// A loopback connection: `near` connects, `far` is the accepted end.
bool TcpPair(int& near, int& far) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  near = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = near >= 0 && connect(near, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  far = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (listener >= 0) close(listener);
  return far >= 0;
}

// The caller's end without Nagle's hold, when asked (see the header).
void CallerEnd(const Options& o, int near) {
  int on = 1;
  if (o.nodelay) setsockopt(near, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Both ends of a fresh line of the kind asked for.
bool MakeLine(bool pty, int& near, int& far) {
  if (!pty) return TcpPair(near, far);
  qtest::LinkEnds ends = qtest::OpenLink(qtest::PeerLink::kPty);
  near = std::exchange(ends.ours, -1);
  far = std::exchange(ends.theirs, -1);
  return near >= 0;
}

// Our end of a door's line and the door's text seen on it. The door's
// terminal probe is answered as a code-page-437 terminal answers it.
struct Line {
  int fd = -1;
  std::string seen;
  int queries = 0;

  // One read of at most `max` bytes within `timeout` seconds; false when
  // nothing came or the line closed.
  bool ReadSome(double timeout, size_t max) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout * 1000) + 1) <= 0) return false;
    char buf[65536];
    ssize_t n = read(fd, buf, std::min(max, sizeof buf));
    if (n <= 0) return false;
    size_t before = seen.size();
    seen.append(buf, static_cast<size_t>(n));
    for (size_t at = seen.find("\x1b[6n", before > 3 ? before - 3 : 0); at != std::string::npos;
         at = seen.find("\x1b[6n", at + 1)) {
      std::string report = queries++ == 0 ? "\x1b[1;1R" : "\x1b[1;3R";
      Type(report);
    }
    return true;
  }
  // Until `text` is seen after `from`; `byteWise` reads a byte at a time,
  // so that nothing after the text is taken from the line.
  bool Until(const std::string& text, double timeout, size_t from, bool byteWise = false) {
    double end = Now() + timeout;
    while (seen.find(text, from) == std::string::npos) {
      double left = end - Now();
      if (left <= 0 || !ReadSome(left, byteWise ? 1 : 65536)) return false;
    }
    return true;
  }
  void Type(const std::string& keys) {
    [[maybe_unused]] ssize_t n = write(fd, keys.data(), keys.size());
  }
};

// The lines of the drop file a door's call is started with.
std::string DropFile(const Options& o, int node, int fd) {
  std::ostringstream out;
  if (!o.pty) {
    // Comm type 2 (the socket of line 2), connect rate unknown, 60 minutes.
    out << "2\r\n"
        << fd << "\r\n0\r\nBench BBS 1.0\r\n7\r\nJane Doe\r\njdoe\r\n50\r\n60\r\n1\r\n"
        << node << "\r\n";
    return out.str();
  }
  // DOOR.SYS: the template with line 2 (the rate) and line 4 (the node) set.
  std::istringstream in(ReadFile(o.doorSys));
  std::string l;
  for (int n = 1; std::getline(in, l); ++n) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (n == 2) l = "0";
    if (n == 4) l = std::to_string(node);
    out << l << "\r\n";
  }
  return out.str();
}

// One door, one call for the whole run.
struct DoorCall {
  std::string name, binary, node;
  Line line;
  std::optional<qtest::Child> tcpChild;
  std::unique_ptr<qtest::PeerProcess> ptyChild;
  pid_t pid = -1;
};

bool StartDoor(const Options& o, DoorCall& d, int node) {
  d.node = o.work + "/node" + std::to_string(node);
  mkdir(d.node.c_str(), 0700);
  if (o.pty) {
    std::ofstream(d.node + "/DOOR.SYS", std::ios::binary) << DropFile(o, node, -1);
    d.ptyChild = std::make_unique<qtest::PeerProcess>(
        qtest::PeerLink::kPty, std::vector<std::string>{d.binary}, bench::DoorOptions(d.node));
    if (!d.ptyChild->Started()) return false;
    d.line.fd = d.ptyChild->fd();
    d.pid = d.ptyChild->pid();
  } else {
    int near = -1, far = -1;
    if (!TcpPair(near, far)) return false;
    CallerEnd(o, near);
    std::string drop = d.node + "/DOOR32.SYS";
    std::ofstream(drop, std::ios::binary) << DropFile(o, node, far);
    qtest::SpawnOptions s;
    s.argv = {d.binary, drop};
    s.cwd = d.node;
    s.env = {"TARNELL_TELNET=off"};
    s.stdio[2].path = d.node + "/.door.log";
    s.handOver = {far};
    qtest::SpawnResult r = qtest::Spawn(s);
    close(far);
    if (!r.Started()) return false;
    d.tcpChild = std::move(r.child);
    d.line.fd = near;
    d.pid = d.tcpChild->pid();
  }
  return d.line.Until("]: ? ", 20, 0);  // the end of the menu's prompt
}

// The receiver on our end of the line, in `inbox`, until it ends.
Run Receive(const Options& o, int fd, const std::string& inbox) {
  qtest::SpawnOptions s;
  s.argv = o.ymodem ? std::vector<std::string>{"rb", "-q", "-y"}
                    : std::vector<std::string>{"rz", "-q", "-y"};
  s.cwd = inbox;
  s.stdio[0].fd = fd;
  s.stdio[1].fd = fd;
  s.stdio[2].path = inbox + "/../receiver.log";
  Run run;
  double start = Now();
  qtest::SpawnResult r = qtest::Spawn(s);
  if (!r.Started()) return Run{false, 0, 0, "receiver not started: " + r.error};
  std::optional<qtest::ExitStatus> st = r.child->Wait(300000);
  run.seconds = Now() - start;
  run.ok = st && st->code == 0;
  if (!run.ok) run.why = st ? "receiver exit " + std::to_string(st->code) : "receiver hung";
  return run;
}

// The one file the receiver wrote, compared with `sent`, and removed.
void CheckReceived(Run& run, const std::string& inbox, const std::string& sent) {
  std::string got;
  if (DIR* d = opendir(inbox.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') got = inbox + "/" + e->d_name;
    closedir(d);
  }
  if (run.ok && (got.empty() || ReadFile(got) != ReadFile(sent))) {
    run.ok = false;
    run.why = "received file differs";
  }
  if (!got.empty()) unlink(got.c_str());
}

// The day's archive in a door's node directory (its only *.ZIP).
std::string Archive(const std::string& node) {
  std::string found;
  if (DIR* d = opendir(node.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".ZIP") found = node + "/" + n;
    }
    closedir(d);
  }
  return found;
}

// A live process's CPU seconds to the nanosecond (its main thread's, from
// the scheduler: /proc's clock ticks are too coarse for a run this short).
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  f >> ns;
  return ns / 1e9;
}

bool FirstByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 30000) == 1;
}

// A failed step of a door's download, with the end of what the door showed.
Run DoorFailed(const Line& l, const std::string& why) {
  std::string tail = l.seen.substr(l.seen.size() > 400 ? l.seen.size() - 400 : 0);
  std::fprintf(stderr, "%s; the door showed last:\n%s\n", why.c_str(), tail.c_str());
  return Run{false, 0, 0, why};
}

// D, the protocol's key, the transfer, and back at the menu.
Run DoorDownload(const Options& o, DoorCall& d, const std::string& inbox, std::string& archive) {
  Line& l = d.line;
  size_t from = l.seen.size();
  l.Type("D\r");
  if (!l.Until("] ? ", 150, from)) return DoorFailed(l, "no protocol prompt");
  from = l.seen.size();
  l.Type(o.ymodem ? "Y" : "Z");
  // "Get ready to receive 1 file(s) via Zmodem", the name in its colour.
  if (!l.Until(o.ymodem ? "Ymodem\r\n" : "Zmodem\r\n", 30, from, true))
    return DoorFailed(l, "no transfer");
  if (!o.ymodem && !FirstByte(l.fd)) return DoorFailed(l, "the sender sent nothing");
  archive = Archive(d.node);
  double cpu = CpuSeconds(d.pid);
  Run run = Receive(o, l.fd, inbox);
  run.senderCpu = CpuSeconds(d.pid) - cpu;
  from = l.seen.size();
  if (!l.Until(" - SUCCESSFUL! CPS = ", 30, from) && run.ok)
    run = DoorFailed(l, "the door did not say SUCCESSFUL");
  if (!l.Until("to continue? ", 30, from)) return DoorFailed(l, "no prompt after the transfer");
  from = l.seen.size();
  l.Type("\r");
  if (!l.Until("]: ? ", 30, from)) return DoorFailed(l, "not back at the menu");
  CheckReceived(run, inbox, archive);
  return run;
}

// A peer's sender on the far end of a fresh line, the receiver on ours.
Run PeerSend(const Options& o, const std::vector<std::string>& argv, const std::string& inbox,
             const std::string& file) {
  int near = -1, far = -1;
  if (!MakeLine(o.pty, near, far)) return Run{false, 0, 0, "no line"};
  if (!o.pty) CallerEnd(o, near);
  qtest::SpawnOptions s;
  s.argv = argv;
  s.argv.push_back(file);
  s.stdio[0].fd = far;
  s.stdio[1].fd = far;
  qtest::SpawnResult sender = qtest::Spawn(s);
  close(far);
  if (!sender.Started()) {
    close(near);
    return Run{false, 0, 0, "sender not started: " + sender.error};
  }
  Run run = o.ymodem || FirstByte(near) ? Receive(o, near, inbox)
                                        : Run{false, 0, 0, "the sender sent nothing"};
  close(near);
  std::optional<qtest::ExitStatus> st = sender.child->Wait(30000);
  if (run.ok && (!st || st->code != 0)) {
    run.ok = false;
    run.why = st ? "sender exit " + std::to_string(st->code) : "sender hung";
  }
  if (std::optional<qtest::ProcUsage> u = sender.child->ExitUsage()) run.senderCpu = u->cpuSeconds;
  CheckReceived(run, inbox, file);
  return run;
}

struct Entrant {
  std::string name;
  DoorCall* door = nullptr;       // a door, or
  std::vector<std::string> argv;  // a peer's sender
  std::vector<Run> runs;          // one a round
};

// "MEDIAN (q1 A, q3 B, N runs)" of the values, linear between neighbours.
std::string Quartiles(std::vector<double> v, const char* format) {
  if (v.empty()) return "FAIL (no run succeeded)";
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    double pos = q * static_cast<double>(v.size() - 1);
    size_t lo = static_cast<size_t>(std::floor(pos));
    size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
  };
  char buf[160];
  std::snprintf(buf, sizeof buf, format, at(0.5), at(0.25), at(0.75), v.size());
  return buf;
}

void Figure(const std::string& name, const std::vector<double>& v, const std::string& failed) {
  std::string line = Quartiles(v, "%.3f (q1 %.3f, q3 %.3f, %zu runs)");
  if (!failed.empty()) line += "; failed and left out:" + failed;
  std::printf("%s: %s\n", name.c_str(), line.c_str());
}

std::string Failures(const Entrant& e) {
  std::string f;
  for (size_t i = 0; i < e.runs.size(); ++i)
    if (!e.runs[i].ok) f += " round " + std::to_string(i + 1) + " (" + e.runs[i].why + ")";
  return f;
}

void Report(const Options& o, const std::vector<Entrant>& all, double mib) {
  const std::string kind = std::string(o.ymodem ? "_ymodem" : "_zmodem") +
                           (o.pty ? "_pty" : "_socket") + (o.nodelay ? "_nodelay" : "");
  for (const Entrant& e : all) {
    std::vector<double> speed, cpu;
    for (const Run& r : e.runs)
      if (r.ok) {
        speed.push_back(mib / r.seconds);
        cpu.push_back(r.senderCpu * 1000 / mib);
      }
    Figure(e.name + kind + "_mib_s", speed, Failures(e));
    Figure(e.name + kind + "_sender_cpu_ms_per_mib", cpu, "");
  }
  // Each door against every entrant after it: the other's seconds / its own.
  const std::string suffix = o.ymodem || o.pty || o.nodelay ? kind : "";
  for (size_t a = 0; a < all.size(); ++a) {
    if (!all[a].door) continue;
    for (size_t b = 0; b < all.size(); ++b) {
      if (b == a || (all[b].door && b < a)) continue;
      std::vector<double> ratio, cpu;
      for (size_t i = 0; i < all[a].runs.size(); ++i) {
        const Run &ra = all[a].runs[i], &rb = all[b].runs[i];
        if (!ra.ok || !rb.ok) continue;
        ratio.push_back(rb.seconds / ra.seconds);
        if (rb.senderCpu > 0) cpu.push_back(ra.senderCpu / rb.senderCpu);
      }
      std::string name = all[a].name + suffix + "_ratio_vs_" + all[b].name;
      Figure(name, ratio, "");
      Figure(all[a].name + suffix + "_cpu_ratio_vs_" + all[b].name, cpu, "");
    }
  }
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--send")
      o.send = v;
    else if (k == "--work")
      o.work = v;
    else if (k == "--door-sys")
      o.doorSys = v;
    else if (k == "--link")
      o.pty = v == "pty";
    else if (k == "--protocol")
      o.ymodem = v == "ymodem";
    else if (k == "--caller-nodelay")
      o.nodelay = v == "on";
    else if (k == "--pairs")
      o.pairs = std::max(1, std::atoi(v.c_str()));
    else if (k == "--door" && v.find('=') != std::string::npos)
      o.doors.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    else
      return false;
  }
  return argc % 2 == 1 && !o.send.empty() && !o.work.empty() && !o.doors.empty() &&
         (!o.pty || !o.doorSys.empty());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s --send TARNELL_SEND --work DIR [--door-sys TEMPLATE] --door "
                 "NAME=QUILLAN... [--link tcp|pty] [--protocol zmodem|ymodem] [--pairs N]\n",
                 argv[0]);
    return 2;
  }
  std::vector<std::unique_ptr<DoorCall>> doors;
  std::vector<Entrant> all;
  for (auto& [name, binary] : o.doors) {
    doors.push_back(std::make_unique<DoorCall>());
    doors.back()->name = name;
    doors.back()->binary = binary;
    if (!StartDoor(o, *doors.back(), static_cast<int>(doors.size()))) {
      std::fprintf(stderr, "door %s did not show its menu\n", name.c_str());
      return 1;
    }
    all.push_back(Entrant{name, doors.back().get(), {}, {}});
  }
  all.push_back(Entrant{"tarnell_send", nullptr, {o.send, o.ymodem ? "--ymodem" : "--zmodem"}, {}});
  all.push_back(o.ymodem ? Entrant{"sb", nullptr, {"sb", "-q", "-k"}, {}}
                         : Entrant{"sz", nullptr, {"sz", "-q"}, {}});
  const std::string inbox = o.work + "/inbox";
  mkdir(inbox.c_str(), 0700);
  std::string archive, copy = o.work + "/sent.zip";
  double bytes = 0;
  for (int round = 1; round <= o.pairs; ++round) {
    std::vector<Entrant*> order;
    for (Entrant& e : all) order.push_back(&e);
    if (round % 2 == 0) std::reverse(order.begin(), order.end());
    for (Entrant* e : order) {
      if (e->door) {
        e->runs.push_back(DoorDownload(o, *e->door, inbox, archive));
        // The peers send the archive the door packed (the copy made at its
        // first packing stands for all: the same sections pack the same).
        if (bytes == 0 && !archive.empty()) {
          std::ofstream(copy, std::ios::binary) << ReadFile(archive);
          bytes = static_cast<double>(ReadFile(copy).size());
        }
      } else if (bytes == 0) {
        e->runs.push_back(Run{false, 0, 0, "no archive yet"});
      } else {
        e->runs.push_back(PeerSend(o, e->argv, inbox, copy));
      }
    }
  }
  for (auto& d : doors) {
    d->line.Type("Q\r");
    if (d->tcpChild) d->tcpChild->Wait(10000);
    if (d->ptyChild) d->ptyChild->Wait(10000);
  }
  std::printf("archive_mib: %.1f\n", bytes / 1048576);
  Report(o, all, bytes / 1048576);
  return 0;
}
