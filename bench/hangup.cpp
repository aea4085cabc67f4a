// From a hang-up to the door's exit, at several points of a call. The door
// runs as a BBS starts it (the caller on a pty that is also its controlling
// terminal, so it runs headless); the caller's side is closed at the chosen
// moment and the time until the door has exited is taken, over RUNS trials
// per point. The downloads use lrzsz's rz as the caller's terminal.
//
// usage: hangup QUILLAN NODE_DIR RUNS
// Prints `name: value` lines (median and worst in milliseconds per point).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/door_on_pty.h"

namespace {

using bench::Now;
using bench::ReadUntil;
using bench::Type;
using Child = bench::PtyChild;

// Runs `rz` on the caller's side until it exits (or `killAfter` seconds, when
// not negative, after which it is killed mid-transfer).
void Receive(Child& c, const std::string& dir, double killAfter) {
  qtest::PeerProcess rz(c.master, {"rz", "-y", "-q"}, dir);
  if (killAfter >= 0) {
    timespec ts{static_cast<time_t>(killAfter),
                static_cast<long>((killAfter - static_cast<time_t>(killAfter)) * 1e9)};
    nanosleep(&ts, nullptr);
    rz.Signal(SIGKILL);
  }
  rz.Wait(600000);
}

// Closes the caller's side and returns the milliseconds until the door exits
// (-1 when it did not within 30 s; it is killed then).
double HangUpAndTime(Child& c) {
  double t0 = Now();
  c.proc.CloseFd();
  return c.proc.WaitOrKill(30000) == -1 ? -1 : (Now() - t0) * 1000;
}

const std::string kPrompt = "]: ? ";  // the end of every menu prompt

struct Point {
  const char* name;
  // Brings the call to the point; false when it could not get there.
  std::function<bool(Child&, const std::string& inbox)> reach;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s QUILLAN NODE_DIR RUNS\n", argv[0]);
    return 2;
  }
  std::string binary = argv[1], node = argv[2];
  int runs = std::atoi(argv[3]);
  char inboxTemplate[] = "/tmp/hangup-inbox-XXXXXX";
  const char* made = mkdtemp(inboxTemplate);
  if (!made) return 1;
  std::string inbox = made;
  auto toProtocolMenu = [](Child& c) {
    Type(c, "D\r");
    return ReadUntil(c, "Please select a protocol:", 60) && ReadUntil(c, "] ? ", 10);
  };
  const Point points[] = {
      {"at_menu", [](Child&, const std::string&) { return true; }},
      {"during_article_list",
       [](Child& c, const std::string&) {
         Type(c, "1\r");
         return true;
       }},
      {"during_packing",
       [](Child& c, const std::string&) {
         Type(c, "D\r");
         return ReadUntil(c, "Please be patient.", 10);
       }},
      {"at_protocol_menu", [&](Child& c, const std::string&) { return toProtocolMenu(c); }},
      {"during_zmodem",
       [&](Child& c, const std::string& dir) {
         if (!toProtocolMenu(c)) return false;
         Type(c, "Z");
         if (!ReadUntil(c, "Zmodem\r\n", 10)) return false;
         Receive(c, dir, 0.05);
         return true;
       }},
      {"during_result_pause",
       [&](Child& c, const std::string& dir) {
         if (!toProtocolMenu(c)) return false;
         Type(c, "Z");
         if (!ReadUntil(c, "Zmodem\r\n", 10)) return false;
         Receive(c, dir, -1);
         // rz has the whole archive: the door is in its pause before the results.
         return std::system(("unzip -tqq '" + dir + "'/*.ZIP >/dev/null 2>&1").c_str()) == 0;
       }},
  };
  for (const Point& p : points) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      [[maybe_unused]] int rc =
          std::system(("rm -f '" + inbox + "'/* '" + node + "'/*.ZIP").c_str());
      Child c({binary}, bench::DoorOptions(node));
      if (!ReadUntil(c, kPrompt, 10) || !p.reach(c, inbox)) {
        std::fprintf(stderr, "%s: the call did not get there\n", p.name);
        return 1;  // the harness kills the door
      }
      double t = HangUpAndTime(c);
      if (t < 0) {
        std::fprintf(stderr, "%s: the door did not exit within 30 s\n", p.name);
        return 1;
      }
      ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("hangup_to_exit_%s_median_ms: %.1f\n", p.name, ms[ms.size() / 2]);
    std::printf("hangup_to_exit_%s_worst_ms: %.1f\n", p.name, ms.back());
  }
  [[maybe_unused]] int rc = std::system(("rm -rf '" + inbox + "'").c_str());
  return 0;
}
