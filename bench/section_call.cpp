// The door's handling of a very large section, measured on the real door as
// a caller meets it: a section file of SIZE_MB megabytes (99 articles, about
// a megabyte each, with ordinary lines in heading form among their text) is
// written into the door directory as ADVERTIS.LGR; the door is started on a
// pty and the caller opens the section (the time until the article prompt:
// the index and the list) and reads the last article (the time until its
// first page stands, paused). Also prints the door's peak memory and the time
// mawk takes to find the same headings in the same file.
//
// usage: section_call QUILLAN NODE_DIR DOOR_DIR SIZE_MB RUNS
// Prints `name: value` lines.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/door_on_pty.h"

namespace {

using bench::Now;
using bench::PeakRssKb;
using Child = bench::PtyChild;

// 99 articles of equal size; every tenth text line ends in a colon, as
// quotes do ("The minister said:"), so the index meets lines in heading form
// that are no headings.
void WriteSection(const std::string& path, double megabytes) {
  std::ofstream out(path, std::ios::binary);
  const size_t total = static_cast<size_t>(megabytes * 1024 * 1024);
  const size_t perArticle = total / 99;
  std::string text = "Markets rose again on Tuesday as traders weighed the latest figures.\r\n";
  std::string quote = "The chairman of the exchange told reporters this morning:\r\n";
  out << "LEDGERLY ADVERTISING\r\n";
  for (int a = 1; a <= 99; ++a) {
    std::string head = "   \r\nSTORY " + std::to_string(a) + " OF THE DAY IN ADVERTISING:\r\n";
    out << head;
    size_t written = head.size();
    for (int line = 0; written < perArticle; ++line) {
      const std::string& l = line % 10 == 9 ? quote : text;
      out << l;
      written += l.size();
    }
  }
}

// Reads until `text` arrives after `from`; the time it took, or -1.
double MsUntil(Child& c, const std::string& text, size_t from, double timeout) {
  double start = Now();
  return bench::ReadUntil(c, text, timeout, from) ? (Now() - start) * 1000 : -1;
}

// Sends the keys and waits for `text` in what follows them.
double Step(Child& c, const std::string& keys, const std::string& text) {
  size_t from = c.seen.size();
  if (write(c.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
  return MsUntil(c, text, from, 60);
}

// Sends the keys and waits for the article prompt after them, answering the
// list's pauses with NonStop: the list of 99 headings is longer than the
// caller's 25 rows, and the figure is the time until the whole list stands.
double ListStep(Child& c, const std::string& keys) {
  const std::string topic = "Enter Topic to read? ", paused = "-Pause-";
  size_t from = c.seen.size();
  double start = Now(), end = start + 60;
  bench::Type(c, keys);
  for (size_t at = from;;) {
    size_t p = c.seen.find(paused, at), t = c.seen.find(topic, at);
    if (t != std::string::npos && (p == std::string::npos || t < p)) return (Now() - start) * 1000;
    if (p != std::string::npos) {
      bench::Type(c, "N");
      at = p + paused.size();
      continue;
    }
    size_t was = c.seen.size();
    if (Now() >= end || !bench::ReadMore(c, end - Now())) return -1;
    at = was > topic.size() ? std::max(at, was - topic.size()) : at;
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same recognition as the door's index, in mawk: arm on three blanks,
// take lines with one colon at their end while armed, at most 99.
double AwkMs(const std::string& path, int& found) {
  const char* program =
      "{ sub(/\\r$/, \"\"); l = substr($0, 1, 80);"
      "  if (armed && l != \"\") { if (l ~ /^[^:]*:$/) { if (n < 99) { n++; print l } }"
      "  else armed = 0 }"
      "  if (l == \"   \") armed = 1 }";
  std::string cmd = "mawk '" + std::string(program) + "' '" + path + "' | wc -l";
  double start = Now();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p || std::fscanf(p, "%d", &found) != 1) found = -1;
  if (p) pclose(p);
  return (Now() - start) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time: a log the figures are sent to gets each one as it is
  // printed, in order with the messages on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s QUILLAN NODE_DIR DOOR_DIR SIZE_MB RUNS\n", argv[0]);
    return 2;
  }
  std::string binary = argv[1], node = argv[2], door = argv[3];
  double mb = std::atof(argv[4]);
  int runs = std::max(1, std::atoi(argv[5]));
  std::string section = door + "/ADVERTIS.LGR";
  WriteSection(section, mb);
  std::string tag = "section_" + std::to_string(static_cast<int>(mb)) + "mb_";

  const std::string menu = "]: ? ", paused = "-Pause-";
  Child c({binary}, bench::DoorOptions(node));
  if (MsUntil(c, menu, 0, 10) < 0) {
    std::fprintf(stderr, "the door did not show its menu\n");
    return 1;
  }
  std::vector<double> list, article, awk;
  for (int i = 0; i < runs; ++i) {
    double l = ListStep(c, "1\r");
    double a = Step(c, "99\r", paused);
    if (l < 0 || a < 0 ||
        c.seen.find("STORY 99 OF THE DAY", c.seen.size() - 4096) == std::string::npos) {
      std::fprintf(stderr, "the door did not list the section or show the article\n");
      return 1;
    }
    list.push_back(l);
    article.push_back(a);
    // Stop, Enter, the list again; Enter: back at the menu.
    if (Step(c, "S", "Press [") < 0 || ListStep(c, "\r") < 0 || Step(c, "\r", menu) < 0) {
      std::fprintf(stderr, "the door did not go back to its menu\n");
      return 1;
    }
    int found = 0;
    awk.push_back(AwkMs(section, found));
    if (found != 99) {
      std::fprintf(stderr, "mawk found %d headings\n", found);
      return 1;
    }
  }
  long rss = PeakRssKb(c.proc.pid());
  bench::Type(c, "Q\r");
  MsUntil(c, "Thank you", 0, 5);
  c.proc.Signal(SIGTERM);
  c.proc.WaitOrKill(5000);

  std::printf("%slist_ms: %.1f\n", tag.c_str(), Median(list));
  std::printf("%sawk_scan_ms: %.1f\n", tag.c_str(), Median(awk));
  std::printf("%slist_ratio_vs_awk: %.2f\n", tag.c_str(), Median(list) / Median(awk));
  std::printf("%sarticle_ms: %.1f\n", tag.c_str(), Median(article));
  std::printf("%speak_rss_mb: %.2f\n", tag.c_str(), static_cast<double>(rss) / 1024.0);
  return 0;
}
