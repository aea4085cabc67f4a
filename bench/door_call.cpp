// Starts the door as a BBS does (the caller on a pty that is also its
// controlling terminal) and measures what a sysop cares about: the time
// from the start to the first byte of the menu, the start to the menu for a
// terminal that answers the door's terminal probe and for one that answers
// nothing (the probe's cost), the peak memory, and the CPU the door uses
// while it waits at the menu, alone and with a `quillan monitor` attached
// (and the monitor's own CPU meanwhile).
//
// usage: door_call QUILLAN NODE_DIR RUNS IDLE_SECONDS
// Prints `name: value` lines.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/door_on_pty.h"

namespace {

using bench::CpuSeconds;
using bench::Now;
using bench::PeakRssKb;
using Child = bench::PtyChild;

// `quillan monitor NODE` on a pty of its own, as a sysop runs it.
qtest::PeerOptions MonitorOptions() {
  qtest::PeerOptions o;
  o.stderrOnLine = true;
  o.controllingTerminal = true;
  o.rows = 26;
  o.cols = 80;
  o.env = {"TERM=xterm-256color"};
  return o;
}

// The node of the first door socket in the runtime directory, or "".
std::string RunningNode() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir =
      xdg ? std::string(xdg) + "/quillan" : "/tmp/quillan-" + std::to_string(geteuid());
  std::string node;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("node", 0) == 0 && name.size() > 9) node = name.substr(4, name.size() - 9);
    }
    closedir(d);
  }
  return node;
}

void Drain(Child& c, double seconds, Child* also = nullptr) {
  double end = Now() + seconds;
  while (Now() < end) {
    pollfd p[2] = {{c.master, POLLIN, 0}, {also ? also->master : -1, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>((end - Now()) * 1000) + 1) > 0) {
      char buf[4096];
      if ((p[0].revents & (POLLIN | POLLHUP)) && read(c.master, buf, sizeof buf) <= 0) return;
      if ((p[1].revents & (POLLIN | POLLHUP)) && read(also->master, buf, sizeof buf) <= 0)
        also = nullptr;
    }
  }
}

void Quit(Child& c) {
  bench::Type(c, "Q\r");
  Drain(c, 0.2);
  c.proc.Signal(SIGTERM);
  c.proc.WaitOrKill(5000);
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time: a log the figures are sent to gets each one as it is
  // printed, in order with the messages on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s QUILLAN NODE_DIR RUNS IDLE_SECONDS\n", argv[0]);
    return 2;
  }
  std::string binary = argv[1], node = argv[2];
  int runs = std::atoi(argv[3]);
  double idle = std::atof(argv[4]);
  const std::string prompt = "]: ? ";  // the end of every menu prompt

  std::vector<double> firstByte, toPrompt, toPromptSilent;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    // Answered and silent runs take turns, so both meet the same machine.
    for (bool answer : {true, false}) {
      double t0 = Now();
      Child c({binary}, bench::DoorOptions(node), answer);
      double first = -1;
      if (!bench::ReadUntil(c, prompt, 10, 0, &first)) {
        std::fprintf(stderr, "the door did not show its menu\n");
        return 1;
      }
      (answer ? toPrompt : toPromptSilent).push_back((Now() - t0) * 1000);
      if (answer) firstByte.push_back((first - t0) * 1000);
      rss = std::max(rss, PeakRssKb(c.proc.pid()));
      Quit(c);
    }
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("startup_to_first_byte_ms: %.2f\n", median(firstByte));
  std::printf("startup_to_menu_prompt_ms: %.2f\n", median(toPrompt));
  std::printf("start_to_menu_ms_probe_answered: %.2f\n", median(toPrompt));
  std::printf("start_to_menu_ms_probe_silent: %.2f\n", median(toPromptSilent));
  std::printf("peak_rss_mb: %.2f\n", static_cast<double>(rss) / 1024.0);

  Child c({binary}, bench::DoorOptions(node));
  bench::ReadUntil(c, prompt, 10);
  Drain(c, 0.5);
  double before = CpuSeconds(c.proc.pid());
  Drain(c, idle);
  double after = CpuSeconds(c.proc.pid());
  std::printf("idle_cpu_seconds_%gs: %.3f\n", idle, after - before);

  std::string nodeName = RunningNode();
  if (!nodeName.empty()) {
    Child m({binary, "monitor", nodeName}, MonitorOptions());
    Drain(c, 1.0, &m);
    double doorBefore = CpuSeconds(c.proc.pid()), monitorBefore = CpuSeconds(m.proc.pid());
    Drain(c, idle, &m);
    double doorAfter = CpuSeconds(c.proc.pid()), monitorAfter = CpuSeconds(m.proc.pid());
    std::printf("idle_cpu_seconds_%gs_monitor_attached: %.3f\n", idle, doorAfter - doorBefore);
    std::printf("monitor_cpu_seconds_%gs: %.3f\n", idle, monitorAfter - monitorBefore);
    bench::Type(m, "\x1d");  // Ctrl-] detaches
    Drain(c, 0.2, &m);
    m.proc.Signal(SIGTERM);
    m.proc.WaitOrKill(5000);
  }
  Quit(c);
  return 0;
}
