// The door on a pseudo-terminal as a BBS starts it, for the benchmarks that
// play its caller: in the node directory, the pty its controlling terminal
// and all three standard streams (so it runs headless), started through the
// tests' peer harness. Every wait is a poll with the time still left.
#pragma once

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/peer_process.h"

namespace bench {

inline double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A program on a pty of its own, and all it has shown so far. With
// answerQueries its terminal answers the door's cursor-position queries as a
// code-page-437 terminal does (column 1, then 3 after the probe's two
// bytes), as the BBS callers' terminal programs do.
struct PtyChild {
  PtyChild(const std::vector<std::string>& argv, const qtest::PeerOptions& options,
           bool answer = true)
      : proc(qtest::PeerLink::kPty, argv, options), master(proc.fd()), answerQueries(answer) {}
  qtest::PeerProcess proc;
  int master;
  std::string seen;
  bool answerQueries;
  int queries = 0;
};

// Answers the cursor queries among the bytes seen from `from` on.
inline void AnswerQueries(PtyChild& c, size_t from) {
  if (!c.answerQueries) return;
  for (size_t at = c.seen.find("\x1b[6n", from > 3 ? from - 3 : 0); at != std::string::npos;
       at = c.seen.find("\x1b[6n", at + 1)) {
    std::string report = c.queries++ == 0 ? "\x1b[1;1R" : "\x1b[1;3R";
    [[maybe_unused]] ssize_t n = write(c.master, report.data(), report.size());
  }
}

// How a BBS starts the door: in `node`, on an 80x25 pty that is its
// controlling terminal and its standard input, output and error.
inline qtest::PeerOptions DoorOptions(const std::string& node) {
  qtest::PeerOptions o;
  o.cwd = node;
  o.stderrOnLine = true;
  o.controllingTerminal = true;
  o.rows = 25;
  o.cols = 80;
  return o;
}

// Reads until `text` has arrived at or after offset `from` of what was seen,
// or `timeout` seconds have passed; true when it came. `firstByte`, when
// given, gets the time the first byte of this wait arrived (or stays -1).
inline bool ReadUntil(PtyChild& c, const std::string& text, double timeout, size_t from = 0,
                      double* firstByte = nullptr) {
  if (firstByte) *firstByte = -1;
  double end = Now() + timeout;
  while (c.seen.find(text, from) == std::string::npos && Now() < end) {
    pollfd p{c.master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>((end - Now()) * 1000) + 1) <= 0) continue;
    char buf[65536];
    ssize_t n = read(c.master, buf, sizeof buf);
    if (n <= 0) break;
    if (firstByte && *firstByte < 0) *firstByte = Now();
    size_t before = c.seen.size();
    c.seen.append(buf, static_cast<size_t>(n));
    AnswerQueries(c, before);
  }
  return c.seen.find(text, from) != std::string::npos;
}

// Reads what has arrived within `timeout` seconds (one read); false when
// nothing came or the line closed.
inline bool ReadMore(PtyChild& c, double timeout) {
  pollfd p{c.master, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout * 1000) + 1) <= 0) return false;
  char buf[65536];
  ssize_t n = read(c.master, buf, sizeof buf);
  if (n <= 0) return false;
  size_t before = c.seen.size();
  c.seen.append(buf, static_cast<size_t>(n));
  AnswerQueries(c, before);
  return true;
}

inline void Type(PtyChild& c, const std::string& keys) {
  [[maybe_unused]] ssize_t n = write(c.master, keys.data(), keys.size());
}

// Peak resident memory (VmHWM) of a live process in KiB, or -1.
inline long PeakRssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// User and system CPU seconds of a live process.
inline double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  std::vector<std::string> v;
  while (in >> field) v.push_back(field);
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  if (v.size() < 13) return 0;
  long ticks = std::stol(v[11]) + std::stol(v[12]);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
