// How many feeds the fetcher asks at once: at most eight from one site, so
// one server is never asked for more, while the feeds of other sites go
// ahead beside them instead of waiting their turn behind a slow site.
#include "fetch/fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
