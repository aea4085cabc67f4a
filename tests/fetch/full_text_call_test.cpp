// A full-text section as a sysop runs it: the real quillan fetch against a
// teaser feed and its stories' pages, served over HTTP on 127.0.0.1 by the
// tests' own server. The stories replace the teasers where the pages give
// more; a page that fails, is too large or shows less keeps its teaser;
// the second run asks every page once, conditionally, and the 304s give
// the same section again. A section without full_text asks for no page.
#include <gtest/gtest.h>

#include "tests/common/door_fixture.h"
#include "tests/common/run_program.h"
#include "tests/fetch/http_server.h"

namespace {

using qtest::ExitStatus;
using qtest::HttpRoute;
using qtest::ProgramResult;

const std::vector<std::string> kEnv = {"http_proxy=",  "https_proxy=", "all_proxy=", "HTTP_PROXY=",
                                       "HTTPS_PROXY=", "ALL_PROXY=",   "no_proxy=*"};

HttpRoute Page(std::string body, std::string etag = "", std::string lastModified = "") {
  HttpRoute r;
  r.body = std::move(body);
  r.contentType = "text/html; charset=utf-8";
  r.etag = std::move(etag);
  r.lastModified = std::move(lastModified);
  return r;
}

std::string Item(const std::string& title, const std::string& link, const std::string& teaser) {
  return "<item><title>" + title + "</title><link>" + link + "</link><description>" + teaser +
         "</description></item>\n";
}

struct FullTextCall : ::testing::Test {
  qtest::DoorDirs dirs;
  qtest::HttpServer server;

  FullTextCall() {
    std::string feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>\n" +
                       Item("Bridge reopens", server.Url("/story/bridge"), "Teaser one.") +
                       Item("Council meets", server.Url("/story/council"), "Teaser two.") +
                       Item("Ferry strike", server.Url("/story/ferry"), "Teaser three.") +
                       Item("Long teaser", server.Url("/story/short"),
                            "This teaser says more than the page itself does.") +
                       Item("Huge page", server.Url("/story/huge"), "Teaser five.") +
                       "</channel></rss>\n";
    HttpRoute r;
    r.body = feed;
    server.Route("/teasers.rss", r);
    r.body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>One</title>\n" +
             Item("Bridge reopens", server.Url("/story/bridge"), "Teaser one.") +
             "</channel></rss>\n";
    server.Route("/one.rss", r);
    server.Route("/story/bridge",
                 Page("<html><head><script type=\"application/ld+json\">{\"@type\":"
                      "\"NewsArticle\",\"articleBody\":\"The whole story of the bridge.\\nIt "
                      "reopened on Monday.\"}</script></head><body><p>x</p></body></html>",
                      "\"bridge-1\""));
    server.Route("/story/council",
                 Page("<html><body><nav>Menu</nav><article><h1>Council  meets</h1>"
                      "<p>The council met at "
                      "noon and agreed the budget.</p><div class=\"share\">Share this</div>"
                      "</article></body></html>",
                      "", "Tue, 03 Jun 2025 08:00:00 GMT"));
    HttpRoute gone = Page("");
    gone.status = 404;
    server.Route("/story/ferry", gone);
    server.Route("/story/short", Page("<main><p>Less.</p></main>", "\"short-1\""));
    server.Route("/story/huge",
                 Page("<article>" + std::string(11 * 1024 * 1024, 'x') + "</article>"));
    // The same feed in a section that prints teasers.
    dirs.WriteDoorFile("QUILLAN.FEEDS", "[NEWS]\nfeeds = [\"" + server.Url("/teasers.rss") +
                                            "\"]\nmax_age_days = 0\nfull_text = true\n"
                                            "[TRAVEL]\nfeeds = [\"" +
                                            server.Url("/teasers.rss") +
                                            "\"]\nmax_age_days = 0\nfull_text = false\n"
                                            "[HEALTH]\nfeeds = [\"" +
                                            server.Url("/one.rss") +
                                            "\"]\nmax_age_days = 0\nfull_text = true\n");
  }

  ProgramResult Fetch() {
    return qtest::RunProgram({dirs.binary(), "fetch", dirs.door()}, dirs.node(), kEnv, 60000);
  }
  std::string Door(const char* name) const {
    return qtest::ReadWholeFile(dirs.door() + "/" + name);
  }
};

bool Has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST_F(FullTextCall, StoriesFromTheirPagesThenAskedAgainOnlyConditionally) {
  ProgramResult r = Fetch();
  ASSERT_FALSE(r.timedOut);
  // A page that fails is no failure of the run: its teaser stands.
  EXPECT_EQ(r.status, (ExitStatus{0, 0})) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Has(r.out, "NEWS            2 of 5 stories whole from their pages, 2 failed ("))
      << r.out;
  EXPECT_TRUE(Has(r.out, "HEALTH          1 of 1 story whole from its page\n")) << r.out;
  std::string news = Door("NEWS.LGR");
  const char* inNews[] = {"The whole story of the bridge.\r\n\r\nIt reopened on Monday.\r\n",
                          "The council met at noon and agreed the budget.\r\n", "Teaser three.",
                          "This teaser says more than the page itself does.", "Teaser five."};
  for (const char* text : inNews) EXPECT_TRUE(Has(news, text)) << text << "\n" << news;
  // The page's own headline, the item's title again, is no part of the story.
  for (const char* gone :
       {"Teaser one.", "Teaser two.", "Share this", "Menu", "Less.", "COUNCIL MEETS\r\n"})
    EXPECT_FALSE(Has(news, gone)) << gone;
  EXPECT_TRUE(Has(Door("TRAVEL.LGR"), "Teaser one."));
  const char* paths[] = {"/story/bridge", "/story/council", "/story/ferry", "/story/short",
                         "/story/huge"};
  // Each page once, however many sections hold its item.
  for (const char* path : paths) EXPECT_EQ(server.RequestsFor(path).size(), 1u) << path;

  ProgramResult again = Fetch();
  EXPECT_EQ(again.status, (ExitStatus{0, 0})) << again.out << again.err;
  EXPECT_TRUE(Has(again.out, "2 of 5 stories whole from their pages, 3 not modified, 2 failed"))
      << again.out;
  EXPECT_EQ(Door("NEWS.LGR"), news);
  for (const char* path : paths) ASSERT_EQ(server.RequestsFor(path).size(), 2u) << path;
  auto second = [&](const char* path) { return server.RequestsFor(path)[1]; };
  EXPECT_EQ(second("/story/bridge").headers["if-none-match"], "\"bridge-1\"");
  EXPECT_EQ(second("/story/bridge").answered, 304);
  EXPECT_EQ(second("/story/council").headers["if-modified-since"], "Tue, 03 Jun 2025 08:00:00 GMT");
  EXPECT_EQ(second("/story/council").answered, 304);
  EXPECT_EQ(second("/story/short").answered, 304);
  // Nothing kept for what failed: asked plainly.
  EXPECT_EQ(second("/story/ferry").headers.count("if-none-match"), 0u);
  EXPECT_EQ(second("/story/huge").headers.count("if-none-match"), 0u);
}

}  // namespace
