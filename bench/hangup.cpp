// From a hang-up to the door's exit, at several points of a call. The door
// runs as a BBS starts it (the caller on a pty that is also its controlling
// terminal, so it runs headless); the caller's side is closed at the chosen
// moment and the time until the door has exited is taken, over RUNS trials
// per point. The downloads use lrzsz's rz as the caller's terminal.
//
// One point is a SIGHUP alone, as a BBS sends it, while the door is blocked
// writing an article to a caller who reads nothing: the first section gets
// a long first article (in the door directory, the one QUILLAN lies in),
// the caller asks for it without pauses and stops reading.
//
// Two more points are the sysop's, while the door is blocked writing that
// article: `quillan monitor` started until its screen shows the door's
// (monitor_attach_while_stuck_ms), and the monitor's F10 until the door has
// exited (f10_while_stuck_ms).
//
// usage: hangup QUILLAN NODE_DIR RUNS
// Prints `name: value` lines (median and worst in milliseconds per point,
// and the worst of all).
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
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

// Hangs up (closes the caller's side, or sends the door SIGHUP alone) and
// returns the milliseconds until the door exits (-1 when it did not within
// 30 s; it is killed then).
double HangUpAndTime(Child& c, bool signalOnly) {
  double t0 = Now();
  if (signalOnly)
    c.proc.Signal(SIGHUP);
  else
    c.proc.CloseFd();
  return c.proc.WaitOrKill(30000) == -1 ? -1 : (Now() - t0) * 1000;
}

// Puts an article of about 350 KB first in the section file: far more than
// a pty holds, so that output stops for a caller who does not read.
bool AddLongArticle(const std::string& section) {
  std::ifstream in(section, std::ios::binary);
  std::stringstream rest;
  rest << in.rdbuf();
  if (!in) return false;
  std::string text = "   \r\nTHE LONGEST STORY OF THE DAY:\r\n";
  for (int i = 0; i < 5000; ++i)
    text += "Line " + std::to_string(i) + " of a story that goes on and on, as some do.\r\n";
  std::ofstream out(section, std::ios::binary | std::ios::trunc);
  out << text << rest.str();
  return static_cast<bool>(out);
}

const std::string kPrompt = "]: ? ";  // the end of every menu prompt

// The first section's long article asked for without pauses, and not read:
// the pty fills and the door waits to write.
bool StuckInArticle(Child& c) {
  Type(c, "1\r");
  if (!ReadUntil(c, "Enter Topic to read? ", 10)) return false;
  Type(c, "1\r");
  if (!ReadUntil(c, "-Pause-", 10)) return false;
  Type(c, "N");
  timespec ts{0, 300 * 1000 * 1000};
  nanosleep(&ts, nullptr);
  return true;
}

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

void PrintFigure(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s_median_ms: %.1f\n", name, ms[ms.size() / 2]);
  std::printf("%s_ms: %.1f\n", name, ms.back());
}

// The sysop's points while output is stuck; false when a run went wrong.
bool SysopWhileStuck(const std::string& binary, const std::string& node, int runs) {
  std::vector<double> attach, f10;
  for (int i = 0; i < runs; ++i) {
    Child c({binary}, bench::DoorOptions(node));
    if (!ReadUntil(c, kPrompt, 10) || !StuckInArticle(c)) {
      std::fprintf(stderr, "while stuck: the call did not get there\n");
      return false;
    }
    double t0 = Now();
    Child m({binary, "monitor", "1"}, MonitorOptions());
    // A row of the article the door's screen shows.
    if (!ReadUntil(m, "goes on and on", 10)) {
      std::fprintf(stderr, "while stuck: the monitor did not show the door's screen\n");
      return false;
    }
    attach.push_back((Now() - t0) * 1000);
    double t1 = Now();
    Type(m, "\x1b[21~");  // F10 on the monitor's terminal
    if (c.proc.WaitOrKill(30000) == -1) {
      std::fprintf(stderr, "while stuck: F10 did not end the call within 30 s\n");
      return false;
    }
    f10.push_back((Now() - t1) * 1000);
  }
  // The worst of the runs is the figure; the median beside it.
  PrintFigure("monitor_attach_while_stuck", attach);
  PrintFigure("f10_while_stuck", f10);
  return true;
}

struct Point {
  const char* name;
  // Brings the call to the point; false when it could not get there.
  std::function<bool(Child&, const std::string& inbox)> reach;
  bool signalOnly = false;  // SIGHUP with the line still open
  // The door's PATH leads to a zip that hangs and ignores SIGTERM; the
  // point's figure stands apart from the worst of all, since such a zip is
  // given its half second of grace.
  bool hungZip = false;
};

}  // namespace

int main(int argc, char** argv) {
  // A line at a time: a log the figures are sent to gets each one as it is
  // printed, in order with the messages on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
  std::string doorDir = binary.substr(0, binary.rfind('/') + 1);
  if (!AddLongArticle(doorDir + "ADVERTIS.LGR")) {
    std::fprintf(stderr, "cannot write the long article into %sADVERTIS.LGR\n", doorDir.c_str());
    return 1;
  }
  std::string hungBin = inbox + "-bin";
  std::string hungZip = hungBin + "/zip", hungMark = hungBin + "/running";
  mkdir(hungBin.c_str(), 0700);
  std::ofstream(hungZip) << "#!/bin/sh\ntrap '' TERM\n: > '" << hungMark << "'\nsleep 60 & wait\n";
  chmod(hungZip.c_str(), 0755);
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
      {"blocked_in_article_output", [](Child& c, const std::string&) { return StuckInArticle(c); },
       true},
      {"during_hung_packing",
       [&](Child& c, const std::string&) {
         Type(c, "D\r");
         if (!ReadUntil(c, "Please be patient.", 10)) return false;
         // Until the zip has set its trap: a SIGTERM before that would end it.
         for (int i = 0; i < 1000 && access(hungMark.c_str(), F_OK) != 0; ++i) {
           timespec ts{0, 10 * 1000 * 1000};
           nanosleep(&ts, nullptr);
         }
         return unlink(hungMark.c_str()) == 0;
       },
       false, true},
  };
  double worst = 0;
  for (const Point& p : points) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      [[maybe_unused]] int rc =
          std::system(("rm -f '" + inbox + "'/* '" + node + "'/*.ZIP").c_str());
      qtest::PeerOptions options = bench::DoorOptions(node);
      if (p.hungZip) options.env.push_back("PATH=" + hungBin + ":/usr/bin:/bin");
      Child c({binary}, options);
      if (!ReadUntil(c, kPrompt, 10) || !p.reach(c, inbox)) {
        std::fprintf(stderr, "%s: the call did not get there\n", p.name);
        return 1;  // the harness kills the door
      }
      double t = HangUpAndTime(c, p.signalOnly);
      if (t < 0) {
        std::fprintf(stderr, "%s: the door did not exit within 30 s\n", p.name);
        return 1;
      }
      ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("hangup_to_exit_%s_median_ms: %.1f\n", p.name, ms[ms.size() / 2]);
    std::printf("hangup_to_exit_%s_worst_ms: %.1f\n", p.name, ms.back());
    if (!p.hungZip) worst = std::max(worst, ms.back());
  }
  std::printf("hangup_to_exit_worst_ms: %.1f\n", worst);
  bool sysop = SysopWhileStuck(binary, node, runs);
  [[maybe_unused]] int rc = std::system(("rm -rf '" + inbox + "' '" + hungBin + "'").c_str());
  return sysop ? 0 : 1;
}
