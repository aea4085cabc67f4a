// The figures of `quillan fetch`, on the real program:
//   issue: an issue from 18 local feeds of 200 items each (the whole run of
//          quillan fetch), against Python's xml.etree only parsing the same
//          18 files (timed inside the interpreter); medians of RUNS;
//   rss:   the peak memory of a run on one 10 MB feed served over HTTP by
//          `serve`, a process of its own;
//   slow:  18 feeds over HTTP on 127.0.0.1 that each answer after 1 s, from
//          18 servers (sites) and then from one;
//   full text: 18 full-text sections of 20 stories, every story's page
//          answering after 100 ms from one site (`serve-pages`, a process
//          of its own, serves feeds and pages), the run's time (median of
//          RUNS, each without the state file) and peak memory, and a run
//          whose 360 pages all answer 304.
// Prints `name: value` lines. `rss` runs in a process of its own too: its
// figure is the largest of the children it waited for.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/peer_process.h"
#include "tests/fetch/http_server.h"

namespace {

constexpr const char* kSections[] = {"ADVERTIS", "BANKING", "ENERGY",  "HEALTH",  "INSURE",
                                     "INTERNTL", "ISSUES",  "LEGAL",   "NEWS",    "PERSONAL",
                                     "REALTORS", "SPORTS",  "TECHNOL", "TELECOM", "TRAVEL",
                                     "TRENDS",   "WEATHER", "BONUS"};
const std::vector<std::string> kNoProxy = {
    "http_proxy=", "https_proxy=", "all_proxy=", "no_proxy=*"};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Words that read like text, the same on every run.
std::string Words(unsigned& seed, int n) {
  static const char* kWords[] = {"harbor", "council", "market", "budget", "river",  "school",
                                 "report", "the",     "and",    "of",     "new",    "plan",
                                 "said",   "week",    "county", "road",   "season", "team"};
  std::string s;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    if (i) s += ' ';
    s += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  return s;
}

// An RSS 2.0 feed of `items` items, each with about `paragraphs` paragraphs
// of HTML in CDATA, dated back from now ten minutes apart.
std::string Feed(int feed, int items, int paragraphs) {
  unsigned seed = static_cast<unsigned>(feed) * 7919u + 1;
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>"
      "<title>Bench feed " +
      std::to_string(feed) + "</title>\n";
  time_t now = time(nullptr);
  for (int i = 0; i < items; ++i) {
    time_t when = now - i * 600;
    char date[64];
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", gmtime(&when));
    s += "<item><title>" + Words(seed, 8) + " " + std::to_string(i) + "</title><link>https://" +
         "bench.example/" + std::to_string(feed) + "/" + std::to_string(i) + "</link><pubDate>" +
         date + "</pubDate><description><![CDATA[";
    for (int p = 0; p < paragraphs; ++p) s += "<p>" + Words(seed, 40) + ".</p>";
    s += "]]></description></item>\n";
  }
  return s + "</channel></rss>\n";
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One whole run of argv; its exit code, its wall-clock seconds and what it
// wrote on standard output (a little: the pair's buffer holds it).
int Run(const std::vector<std::string>& argv, double& seconds, std::string* out = nullptr,
        const std::vector<std::string>& env = kNoProxy) {
  qtest::PeerOptions o;
  o.env = env;
  o.stderrPath = "/dev/stderr";
  double start = Now();
  qtest::PeerProcess p(qtest::PeerLink::kSocketPair, argv, o);
  int code = p.WaitOrKill(300000);
  seconds = Now() - start;
  if (out) {
    char buf[256];
    ssize_t n;
    while ((n = recv(p.fd(), buf, sizeof buf, MSG_DONTWAIT)) > 0) out->append(buf, n);
  }
  return code;
}

// CPU seconds (user and system) of the children waited for so far.
double ChildrenCpu() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Issue(const std::string& quillan, const std::string& work, int runs,
          const std::string& python) {
  std::string list;
  // Only the parse is timed, inside the interpreter: its start-up is left
  // out of its figure and kept in ours.
  std::vector<std::string> parse = {python, "-c",
                                    "import sys, time, xml.etree.ElementTree as E\n"
                                    "t = time.perf_counter()\n"
                                    "for f in sys.argv[1:]: E.parse(f)\n"
                                    "print((time.perf_counter() - t) * 1000)\n"};
  size_t bytes = 0;
  for (int i = 0; i < 18; ++i) {
    std::string name = work + "/feeds/" + std::to_string(i) + ".rss";
    std::string feed = Feed(i, 200, 3);
    bytes += feed.size();
    Write(name, feed);
    list += std::string("[") + kSections[i] + "]\nfeeds = [\"" + name + "\"]\nmax_age_days = 0\n";
    parse.push_back(name);
  }
  Write(work + "/door/QUILLAN.FEEDS", list);
  std::vector<double> fetch, cpu, etree;
  for (int r = 0; r < runs; ++r) {
    double s = 0;
    double before = ChildrenCpu();
    if (Run({quillan, "fetch", "--quiet", work + "/door"}, s) != 0) {
      std::fprintf(stderr, "quillan fetch failed\n");
      return 1;
    }
    fetch.push_back(s * 1000);
    cpu.push_back((ChildrenCpu() - before) * 1000);
    std::string ms;
    if (Run(parse, s, &ms) != 0 || ms.empty()) {
      std::fprintf(stderr, "python3 xml.etree failed\n");
      return 1;
    }
    etree.push_back(std::atof(ms.c_str()));
  }
  std::printf("fetch_18_feeds_bytes: %zu\n", bytes);
  std::printf("fetch_18_feeds_ms: %.1f\n", Median(fetch));
  std::printf("fetch_18_feeds_cpu_ms: %.1f\n", Median(cpu));
  std::printf("etree_parse_18_feeds_ms: %.1f\n", Median(etree));
  std::printf("fetch_vs_etree_parse_ratio: %.2f\n", Median(fetch) / Median(etree));
  return 0;
}

// Serves a 10 MB feed at /big.rss until standard input ends; writes the
// URL to WORK/url once listening. A process of its own, so that the one
// measuring holds no copy of the feed (a child's peak memory counts the
// parent's pages it was forked with).
int Serve(const std::string& work) {
  std::string feed;
  int items = 0;
  // Just under the 10 MB a feed may have.
  while (feed.size() < 9 * 1024 * 1024) feed = Feed(99, items += 250, 6);
  qtest::HttpServer server;
  qtest::HttpRoute route;
  route.body = feed;
  server.Route("/big.rss", route);
  // Its figures are out before its URL, which lets the measuring run start.
  std::printf("fetch_10mb_feed_bytes: %zu\nfetch_10mb_feed_items: %d\n", feed.size(), items);
  std::fflush(stdout);
  Write(work + "/url.tmp", server.Url("/big.rss"));
  rename((work + "/url.tmp").c_str(), (work + "/url").c_str());
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

int Rss(const std::string& quillan, const std::string& work, const std::string& url) {
  Write(work + "/door/QUILLAN.FEEDS", "[NEWS]\nfeeds = [\"" + url + "\"]\nmax_age_days = 0\n");
  double s = 0;
  int code = Run({quillan, "fetch", "--quiet", work + "/door"}, s);
  if (code != 0) {
    std::fprintf(stderr, "quillan fetch failed (%d)\n", code);
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  std::printf("fetch_10mb_feed_s: %.2f\n", s);
  std::printf("fetch_10mb_feed_peak_rss_mb: %.1f\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}

// A news page as sites send them: styles and scripts in its head, a menu,
// the story (in JSON-LD and its <article>, or in its <article> alone),
// share buttons, related links, a footer; about 30 KB.
std::string NewsPage(int feed, int story, bool jsonLd) {
  unsigned seed = static_cast<unsigned>(feed * 1000 + story) * 2654435761u + 7;
  std::string paragraphs;
  // Apart by a JSON escape: the body goes into JSON-LD as it is.
  for (int p = 0; p < 10; ++p) paragraphs += Words(seed, 70) + ".\\n";
  std::string head = "<meta charset=\"utf-8\"><title>" + Words(seed, 8) + "</title><style>" +
                     std::string(8000, ' ') + "body{margin:0}</style><script>var tracking = \"" +
                     std::string(12000, 'x') + "\";</script>";
  std::string html;
  for (size_t a = 0, b; (b = paragraphs.find("\\n", a)) != std::string::npos; a = b + 2)
    html += "<p>" + paragraphs.substr(a, b - a) + "</p>\n";
  if (jsonLd)
    head +=
        "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\","
        "\"@graph\":[{\"@type\":\"WebPage\"},{\"@type\":\"NewsArticle\",\"headline\":\"h\","
        "\"articleBody\":\"" +
        paragraphs + "\"}]}</script>";
  std::string menu = "<nav><ul>";
  for (int i = 0; i < 40; ++i)
    menu += "<li><a href=\"/section/" + std::to_string(i) + "\">" + Words(seed, 2) + "</a></li>";
  menu += "</ul></nav>";
  std::string related = "<section class=\"related-stories\">";
  for (int i = 0; i < 20; ++i)
    related += "<a href=\"/r/" + std::to_string(i) + "\">" + Words(seed, 9) + "</a>";
  return "<!DOCTYPE html><html><head>" + head + "</head><body><header>" + menu +
         "</header><main><article><h1>" + Words(seed, 8) + "</h1>" + html +
         "<div class=\"share-bar\">Share</div></article>" + related + "</main><footer>" +
         Words(seed, 60) + "</footer></body></html>\n";
}

// Serves 18 teaser feeds of 20 items at /feed/N.rss and their stories'
// pages at /page/N/I (each answering after 100 ms, with an ETag) until
// standard input ends; writes the server's address to WORK/pages-url once
// listening.
int ServePages(const std::string& work) {
  qtest::HttpServer server;
  size_t bytes = 0;
  for (int f = 0; f < 18; ++f) {
    std::string feed =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>"
        "<title>Teasers</title>\n";
    unsigned seed = static_cast<unsigned>(f) * 31u + 3;
    for (int i = 0; i < 20; ++i) {
      std::string path = "/page/" + std::to_string(f) + "/" + std::to_string(i);
      feed += "<item><title>" + Words(seed, 8) + " " + std::to_string(i) + "</title><link>" +
              server.Url(path) + "</link><description>" + Words(seed, 20) +
              ".</description></item>\n";
      qtest::HttpRoute page;
      page.body = NewsPage(f, i, i % 2 == 0);
      bytes += page.body.size();
      page.contentType = "text/html; charset=utf-8";
      page.etag = "\"" + std::to_string(f) + "-" + std::to_string(i) + "\"";
      page.delayMs = 100;
      server.Route(path, page);
    }
    qtest::HttpRoute r;
    r.body = feed + "</channel></rss>\n";
    server.Route("/feed/" + std::to_string(f) + ".rss", r);
  }
  std::printf("fetch_full_text_page_bytes: %zu\n", bytes / 360);
  std::fflush(stdout);
  Write(work + "/pages-url.tmp", server.Url(""));
  rename((work + "/pages-url.tmp").c_str(), (work + "/pages-url").c_str());
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

int FullText(const std::string& quillan, const std::string& work, const std::string& base,
             int runs) {
  std::string list;
  for (int f = 0; f < 18; ++f)
    list += std::string("[") + kSections[f] + "]\nfeeds = [\"" + base + "/feed/" +
            std::to_string(f) + ".rss\"]\nmax_age_days = 0\nfull_text = true\n";
  Write(work + "/door/QUILLAN.FEEDS", list);
  std::vector<double> times;
  std::string out;
  for (int r = 0; r < runs; ++r) {
    unlink((work + "/door/QUILLAN.FEEDS.state").c_str());  // every page fetched whole
    double s = 0;
    out.clear();
    if (Run({quillan, "fetch", work + "/door"}, s, &out) != 0) {
      std::fprintf(stderr, "quillan fetch failed\n");
      return 1;
    }
    times.push_back(s);
  }
  // Every story taken from its page.
  if (out.find(" 20 of 20 stories whole from their pages") == std::string::npos) {
    std::fprintf(stderr, "the pages' stories were not used:\n%s", out.c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  double again = 0;
  if (Run({quillan, "fetch", "--quiet", work + "/door"}, again) != 0) {
    std::fprintf(stderr, "quillan fetch failed\n");
    return 1;
  }
  std::printf("fetch_full_text_360_pages_s: %.2f\n", Median(times));
  std::printf("fetch_full_text_peak_rss_mb: %.1f\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  std::printf("fetch_full_text_360_pages_304_s: %.2f\n", again);
  return 0;
}

// One run of 18 feeds that each answer after 1 s, from `servers` sites
// (the feeds dealt out among them); the median of `runs` runs in seconds.
double SlowRuns(const std::string& quillan, const std::string& work, int runs, int servers) {
  std::vector<std::unique_ptr<qtest::HttpServer>> sites;
  for (int i = 0; i < servers; ++i) sites.push_back(std::make_unique<qtest::HttpServer>());
  std::string list;
  for (int i = 0; i < 18; ++i) {
    qtest::HttpRoute route;
    route.body = Feed(i, 20, 2);
    route.delayMs = 1000;
    std::string path = std::string("/") + std::to_string(i) + ".rss";
    auto& server = *sites[static_cast<size_t>(i % servers)];
    server.Route(path, route);
    list += std::string("[") + kSections[i] + "]\nfeeds = [\"" + server.Url(path) +
            "\"]\nmax_age_days = 0\n";
  }
  Write(work + "/door/QUILLAN.FEEDS", list);
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    unlink((work + "/door/QUILLAN.FEEDS.state").c_str());  // no 304s: every feed answers slowly
    double s = 0;
    if (Run({quillan, "fetch", "--quiet", work + "/door"}, s) != 0) {
      std::fprintf(stderr, "quillan fetch failed\n");
      return -1;
    }
    times.push_back(s);
  }
  return Median(times);
}

// 18 slow feeds from 18 sites, as a sysop's list of papers is, all asked at
// once; and the same from one site, which is asked at most 8 at a time.
int Slow(const std::string& quillan, const std::string& work, int runs) {
  double apart = SlowRuns(quillan, work, runs, 18);
  double one = SlowRuns(quillan, work, runs, 1);
  if (apart < 0 || one < 0) return 1;
  std::printf("fetch_18_feeds_1s_each_s: %.2f\n", apart);
  std::printf("fetch_18_feeds_1s_each_one_site_s: %.2f\n", one);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time: a log the figures are sent to gets each one as it is
  // printed, in order with the messages on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string mode = argc > 1 ? argv[1] : "";
  bool withUrl = mode == "rss" || mode == "fulltext";
  if (argc < (mode == "serve" || mode == "serve-pages" ? 3 : withUrl ? 5 : 4)) {
    std::fprintf(stderr,
                 "usage: fetch_run issue QUILLAN WORK_DIR RUNS PYTHON\n"
                 "       fetch_run slow QUILLAN WORK_DIR [RUNS]\n"
                 "       fetch_run serve WORK_DIR\n       fetch_run rss QUILLAN WORK_DIR URL\n"
                 "       fetch_run serve-pages WORK_DIR\n"
                 "       fetch_run fulltext QUILLAN WORK_DIR URL [RUNS]\n");
    return 2;
  }
  int runs = argc > (withUrl ? 5 : 4) ? std::max(1, std::atoi(argv[withUrl ? 5 : 4])) : 5;
  if (mode == "issue") return Issue(argv[2], argv[3], runs, argc > 5 ? argv[5] : "python3");
  if (mode == "serve") return Serve(argv[2]);
  if (mode == "rss") return Rss(argv[2], argv[3], argv[4]);
  if (mode == "slow") return Slow(argv[2], argv[3], runs);
  if (mode == "serve-pages") return ServePages(argv[2]);
  if (mode == "fulltext") return FullText(argv[2], argv[3], argv[4], runs);
  std::fprintf(stderr, "fetch_run: no mode %s\n", mode.c_str());
  return 2;
}
