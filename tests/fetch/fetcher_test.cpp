// How many feeds the fetcher asks at once: at most eight from one site, so
// one server is never asked for more, while the feeds of other sites go
// ahead beside them instead of waiting their turn behind a slow site.
#include "fetch/fetcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/common/run_program.h"
#include "tests/common/temp_dir.h"
#include "tests/fetch/http_server.h"

namespace {

using qtest::HttpRoute;
using qtest::HttpServer;

TEST(Fetcher, AsksAtMostEightAtATimeOfOneSiteAndTheOtherSitesBesideThem) {
  HttpServer busy, other;
  ASSERT_NE(busy.port(), 0);
  ASSERT_NE(other.port(), 0);
  HttpRoute slow;
  slow.body = "<rss version=\"2.0\"><channel></channel></rss>";
  slow.delayMs = 400;
  for (int i = 0; i < 12; ++i) {
    busy.Route("/feed" + std::to_string(i), slow);
    other.Route("/feed" + std::to_string(i), slow);
  }
  // The busy site's twelve come first in the list, the other site's three
  // last: with one limit for all, those three would wait for the busy ones.
  std::vector<quillan::FetchRequest> requests;
  for (int i = 0; i < 12; ++i)
    requests.push_back({busy.Url("/feed" + std::to_string(i)), "", "", [](auto) { return true; }});
  for (int i = 0; i < 3; ++i)
    requests.push_back({other.Url("/feed" + std::to_string(i)), "", "", [](auto) { return true; }});
  quillan::FetchLimits limits;
  limits.userAgent = "test";
  std::vector<quillan::FetchOutcome> outcomes(requests.size());
  ASSERT_TRUE(quillan::FetchAll(
      requests, limits, -1, [&](size_t i, const quillan::FetchOutcome& o) { outcomes[i] = o; }));
  for (const auto& o : outcomes) EXPECT_EQ(o.kind, quillan::FetchOutcome::Kind::kBody) << o.error;

  EXPECT_EQ(busy.MostAnsweringAtOnce(), 8);
  EXPECT_EQ(other.MostAnsweringAtOnce(), 3);
  auto busySeen = busy.Requests();
  auto otherSeen = other.Requests();
  ASSERT_EQ(busySeen.size(), 12u);
  ASSERT_EQ(otherSeen.size(), 3u);
  // The busy site's ninth request is asked only when one of its first eight
  // has its answer; the other site's first came before that.
  std::sort(busySeen.begin(), busySeen.end(),
            [](const auto& a, const auto& b) { return a.when < b.when; });
  for (const auto& seen : otherSeen) EXPECT_LT(seen.when, busySeen[8].when);
}

// The outcome of one request, and its body as the reader was given it.
quillan::FetchOutcome FetchOne(const std::string& url, std::string& body, int64_t timeoutMs,
                               bool take = true) {
  quillan::FetchLimits limits;
  limits.userAgent = "test";
  limits.timeoutMs = timeoutMs;
  std::vector<quillan::FetchRequest> requests{{url, "", "", [&](std::string_view bytes) {
                                                 body.append(bytes);
                                                 return take;
                                               }}};
  quillan::FetchOutcome outcome;
  quillan::FetchAll(requests, limits, -1,
                    [&](size_t, const quillan::FetchOutcome& o) { outcome = o; });
  return outcome;
}

TEST(Fetcher, AGzippedAnswerReachesTheReaderUnpacked) {
  qtest::TempDir dir;
  std::string feed = "<rss version=\"2.0\"><channel><title>Packed</title>";
  for (int i = 0; i < 200; ++i)
    feed += "<item><title>Story " + std::to_string(i) + "</title></item>";
  feed += "</channel></rss>";
  // Packed by the system's gzip, as a server's would be.
  auto packed = qtest::RunProgram({"gzip", "-9", "-c", dir.Write("feed.xml", feed)});
  ASSERT_EQ(packed.status.code, 0) << packed.err;
  HttpServer server;
  HttpRoute route;
  route.body = packed.out;
  route.encoding = "gzip";
  server.Route("/packed.rss", route);
  std::string body;
  auto outcome = FetchOne(server.Url("/packed.rss"), body, 5000);
  EXPECT_EQ(outcome.kind, quillan::FetchOutcome::Kind::kBody) << outcome.error;
  EXPECT_EQ(body, feed);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].headers["accept-encoding"].find("gzip"), std::string::npos);
}

TEST(Fetcher, RetryAfterOfA429Or503IsTheTimeToAskAgain) {
  HttpServer server;
  const int64_t now = std::time(nullptr);
  const struct {
    int status;
    const char* retryAfter;
    int64_t lowest, highest;  // the time to ask again, 0 for none
  } cases[] = {
      {429, "120", now + 120, now + 125},
      {503, "Fri, 31 Dec 2100 23:59:59 GMT", now + quillan::kRetryAfterMax,
       now + quillan::kRetryAfterMax + 5},  // held to a week
      {503, "99999999999999999999", now + quillan::kRetryAfterMax,
       now + quillan::kRetryAfterMax + 5},
      {429, "Thu, 01 Jan 1970 00:00:00 GMT", now, now + 5},  // past: now
      {429, "", 0, 0},
      {429, "soon", 0, 0},
      {404, "120", 0, 0},  // only a 429 or 503 asks for a pause
  };
  for (const auto& c : cases) {
    HttpRoute r;
    r.status = c.status;
    r.retryAfter = c.retryAfter;
    server.Route("/busy", r);
    std::string body;
    auto outcome = FetchOne(server.Url("/busy"), body, 5000);
    EXPECT_EQ(outcome.kind, quillan::FetchOutcome::Kind::kFailed);
    EXPECT_EQ(outcome.error, "HTTP error " + std::to_string(c.status));
    EXPECT_GE(outcome.retryAfter, c.lowest) << c.retryAfter;
    EXPECT_LE(outcome.retryAfter, c.highest) << c.retryAfter;
  }
}

// A gzip bomb: its first bytes are no feed, but what it is, is too large
// once unpacked, and that is what the sysop is told.
TEST(Fetcher, AnAnswerTooLargeOnceUnpackedIsNamedSo) {
  qtest::TempDir dir;
  auto packed =
      qtest::RunProgram({"gzip", "-c", dir.Write("zeros", std::string(11 * 1024 * 1024, '\0'))});
  ASSERT_EQ(packed.status.code, 0) << packed.err;
  HttpServer server;
  HttpRoute route;
  route.body = packed.out;
  route.encoding = "gzip";
  server.Route("/bomb.rss", route);
  std::string body;
  auto outcome = FetchOne(server.Url("/bomb.rss"), body, 20000, false);
  EXPECT_EQ(outcome.kind, quillan::FetchOutcome::Kind::kFailed);
  EXPECT_EQ(outcome.error, "larger than 10 MB once unpacked");
  EXPECT_FALSE(outcome.stoppedByReader);
}

TEST(Fetcher, WhatIsNoFileNorConnectionIsNamedForWhatItIs) {
  qtest::TempDir dir;
  std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {dir.path(), dir.path() + " is a directory, not a feed file"},
      {fifo, fifo + " is a named pipe (FIFO), not a feed file"},
      {"/dev/null", "/dev/null is a character device, not a feed file"},
  };
  for (const auto& [path, error] : cases) {
    auto o = quillan::ReadLocalFeed(path, 1024, [](std::string_view) { return true; });
    EXPECT_EQ(o.error, error);
  }
  // A full descriptor table: no socket can be had for the connection.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int lowest = open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit full = old;
  full.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
  std::string body;
  auto o = FetchOne("http://127.0.0.1:9/a.rss", body, 5000);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(o.error.rfind("no connection: no file descriptor is free (the limit of open files", 0),
            0u)
      << o.error;
}

TEST(Fetcher, AHostThatDoesNotResolveFailsWithAReason) {
  // .invalid never resolves; where no name server answers at all the limit
  // ends it instead. Either way it is a failure with its reason.
  std::string body;
  auto outcome = FetchOne("http://feeds.invalid/news.rss", body, 3000);
  EXPECT_EQ(outcome.kind, quillan::FetchOutcome::Kind::kFailed);
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_TRUE(body.empty());
}

}  // namespace
