// Mornings that go wrong, as the real `quillan fetch` meets them over HTTP
// from the tests' server: a feed that fails keeps its stories from the state
// file (and the run says so and exits 1), a server that asks for a pause is
// not asked again before its time, and an address that is a web page leads
// to the feed the page names.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/common/door_fixture.h"
#include "tests/common/run_program.h"
#include "tests/fetch/http_server.h"

namespace {

using qtest::DoorDirs;
using qtest::ExitStatus;
using qtest::HttpRoute;
using qtest::HttpServer;
using qtest::ProgramResult;
using qtest::RunProgram;

const std::vector<std::string> kEnv = {
    "QUILLAN_FEED_TIMEOUT=5", "http_proxy=", "https_proxy=", "all_proxy=", "HTTP_PROXY=",
    "HTTPS_PROXY=",           "ALL_PROXY=",  "no_proxy=*"};

std::string SampleFeed(const char* name) {
  return qtest::ReadWholeFile(std::string(QUILLAN_SOURCE_DIR "/sample/feeds/") + name);
}

HttpRoute Answer(int status, std::string body = "", std::string type = "application/rss+xml") {
  HttpRoute r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(type);
  return r;
}

struct BadMorning : ::testing::Test {
  DoorDirs dirs;
  HttpServer server;

  void List(const std::string& text) { dirs.WriteDoorFile("QUILLAN.FEEDS", text); }
  std::string Feeds(std::initializer_list<const char*> paths) {
    std::string list;
    for (const char* p : paths)
      list += std::string(list.empty() ? "" : ", ") + "\"" + server.Url(p) + "\"";
    return "feeds = [" + list + "]\nmax_age_days = 0\n";
  }
  ProgramResult Fetch() {
    return RunProgram({dirs.binary(), "fetch", dirs.door()}, dirs.node(), kEnv, 60000);
  }
  std::string Door(const char* name) const {
    return qtest::ReadWholeFile(dirs.door() + "/" + name);
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  // Whether a line of the text starts with `head` and ends with `tail` (the
  // time between them is the machine's).
  static bool HasLine(const std::string& text, const std::string& head, const std::string& tail) {
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + at, end - at);
      if (line.size() >= head.size() + tail.size() && line.substr(0, head.size()) == head &&
          line.substr(line.size() - tail.size()) == tail)
        return true;
      at = end + 1;
    }
    return false;
  }
};

TEST_F(BadMorning, AFeedThatFailsKeepsItsStoriesAndTheRunExits1) {
  server.Route("/wire.rss", Answer(200, SampleFeed("ledgerly-wire.rss")));
  server.Route("/sky.rss", Answer(200, SampleFeed("skywatch.rss")));
  List("[NEWS]\n" + Feeds({"/wire.rss", "/sky.rss"}));
  ProgramResult first = Fetch();
  ASSERT_EQ(first.status, (ExitStatus{0, 0})) << first.out << first.err;
  EXPECT_EQ(first.err, "");
  std::string news = Door("NEWS.LGR");
  // Both papers, each story saying which it is from.
  EXPECT_TRUE(Has(news, "\r\n\r\nLedgerly Wire: Headlines - 3 Jun 2025 ")) << news;
  EXPECT_TRUE(Has(news, "\r\n\r\nSkywatch Forecasts - 3 Jun 2025 ")) << news;
  EXPECT_TRUE(Has(first.out, "NEWS            5 items    ")) << first.out;
  EXPECT_TRUE(Has(first.out, "NEWS            3 items    ")) << first.out;

  server.Route("/sky.rss", Answer(404, "<html>gone</html>", "text/html"));
  for (int run = 0; run < 2; ++run) {  // and again: the state still holds them
    ProgramResult r = Fetch();
    EXPECT_EQ(r.status, (ExitStatus{1, 0})) << r.out << r.err;
    // The same section, all eight stories, though every section was rebuilt.
    EXPECT_EQ(Door("NEWS.LGR"), news);
    ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("quillan fetch: " + server.Url("/sky.rss") +
                              ": HTTP error 404; its last good items (of ",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(Has(r.err, ") stand in\n")) << r.err;
    EXPECT_TRUE(
        HasLine(r.out, "NEWS            3 items ",
                " s  " + server.Url("/sky.rss") + "  (failed; its last good items stand in)"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "1 section rebuilt, 0 kept as they were; 1 feed failed.\n")) << r.out;
  }
  ProgramResult check = RunProgram({dirs.binary(), "check", dirs.door()});
  EXPECT_EQ(check.status, (ExitStatus{0, 0})) << check.out;
}

TEST_F(BadMorning, StoriesStandInOnlyWithinTheAgeLimit) {
  // Kept from a run long ago: its items are older than the section takes.
  dirs.WriteDoorFile("QUILLAN.FEEDS.state",
                     "[[feed]]\nurl = \"" + server.Url("/old.rss") +
                         "\"\netag = \"\"\nlast_modified = \"\"\nfetched = 1748900000\n"
                         "[[feed.item]]\ntitle = \"Old story\"\ntext = \"Text.\"\n"
                         "link = \"https://x.example/1\"\ndate = 1748900000\n");
  server.Route("/old.rss", Answer(500));
  List("[ENERGY]\nfeeds = [\"" + server.Url("/old.rss") + "\"]\nmax_age_days = 2\n");
  std::string energy = Door("ENERGY.LGR");
  ProgramResult r = Fetch();
  EXPECT_EQ(r.status, (ExitStatus{1, 0}));
  EXPECT_TRUE(Has(r.err, ": HTTP error 500; its last good items (of ")) << r.err;
  EXPECT_TRUE(Has(r.err, "ENERGY.LGR kept as it was: its feeds hold no items of the last 2 days"))
      << r.err;
  EXPECT_EQ(Door("ENERGY.LGR"), energy);
}

TEST_F(BadMorning, ARetryAfterIsHonouredAndKeptForTheNextRun) {
  server.Route("/busy.rss", Answer(200, SampleFeed("ledgerly-wire.rss")));
  List("[NEWS]\n" + Feeds({"/busy.rss"}));
  ASSERT_EQ(Fetch().status, (ExitStatus{0, 0}));
  std::string news = Door("NEWS.LGR");

  HttpRoute busy = Answer(429);
  busy.retryAfter = "3600";
  server.Route("/busy.rss", busy);
  ProgramResult r = Fetch();
  EXPECT_EQ(r.status, (ExitStatus{1, 0})) << r.err;
  EXPECT_TRUE(Has(r.err, server.Url("/busy.rss") +
                             ": HTTP error 429; as its server asks, not asked again before "))
      << r.err;
  EXPECT_TRUE(Has(r.err, "; its last good items (of ")) << r.err;
  EXPECT_EQ(Door("NEWS.LGR"), news);

  // Within the hour it is not asked at all; its stories stand in, and a
  // pause its server asked for is no failure.
  for (int run = 0; run < 2; ++run) {
    r = Fetch();
    EXPECT_EQ(r.status, (ExitStatus{0, 0})) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Has(r.out, "NEWS            5 items    0.0 s  " + server.Url("/busy.rss") +
                               "  (not asked before "))
        << r.out;
    EXPECT_TRUE(Has(r.out, ", as its server asked; its last good items stand in)\n")) << r.out;
    EXPECT_EQ(Door("NEWS.LGR"), news);
  }
  EXPECT_EQ(server.RequestsFor("/busy.rss").size(), 2u);
}

// One story, with links relative to the feed's own address.
const char kFoundFeed[] = R"(<?xml version="1.0"?>
<rss version="2.0"><channel><title>Example News</title>
<item><title>Found by its page</title><link>/posts/1</link>
<description>The feed the home page names.</description></item>
</channel></rss>
)";

TEST_F(BadMorning, AWebPageLeadsToTheFeedItNames) {
  server.Route("/", Answer(200,
                           "<!DOCTYPE html><html><head><title>Example News</title>"
                           "<link rel=\"stylesheet\" href=\"/s.css\">"
                           "<link rel=\"alternate\" type=\"application/rss+xml\" "
                           "title=\"News\" href=\"/feeds/news.xml\"></head>"
                           "<body><h1>Welcome</h1></body></html>",
                           "text/html"));
  server.Route("/feeds/news.xml", Answer(200, kFoundFeed));
  server.Route("/plain.html",
               Answer(200, "<!doctype html><html><body>No feed</body></html>", "text/html"));
  // A page that names another page is not followed further.
  server.Route("/loop.html",
               Answer(200,
                      "<html><head><link rel=\"alternate\" type=\"application/atom+xml\" "
                      "href=\"/plain.html\"></head></html>",
                      "text/html"));
  List("[NEWS]\n" + Feeds({"/"}) + "[SPORTS]\n" + Feeds({"/plain.html", "/loop.html"}));
  std::string sports = Door("SPORTS.LGR");
  ProgramResult r = Fetch();
  EXPECT_EQ(r.status, (ExitStatus{1, 0})) << r.out << r.err;
  std::string found = server.Url("/feeds/news.xml");
  EXPECT_TRUE(HasLine(r.out, "NEWS            1 item  ",
                      " s  " + server.Url("/") + "  (a web page; read the feed it names, " + found +
                          ", which is the address to put in QUILLAN.FEEDS)"))
      << r.out;
  std::string news = Door("NEWS.LGR");
  EXPECT_EQ(news,
            "   \r\nFOUND BY ITS PAGE:\r\nThe feed the home page names.\r\n\r\n"
            "Example News\r\n" +
                server.Url("/posts/1") + "\r\n")
      << news;
  EXPECT_TRUE(Has(r.err, "quillan fetch: " + server.Url("/plain.html") +
                             ": a web page, not a feed, and it names no feed"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "quillan fetch: " + server.Url("/loop.html") +
                             " (the feed its page names, " + server.Url("/plain.html") + "): "))
      << r.err;
  EXPECT_EQ(Door("SPORTS.LGR"), sports);
  EXPECT_EQ(server.RequestsFor("/plain.html").size(), 2u);  // listed, and named by /loop.html
}

}  // namespace
