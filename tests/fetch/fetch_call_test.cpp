// `quillan fetch` as a sysop runs it: the real quillan (which starts the
// real quillan-fetch) against feeds served over HTTP on 127.0.0.1 by the
// tests' own server, one of them slow past the limit, one missing, one too
// large, one broken; then `quillan check` on the result and the real door
// on a pty, read back through libvterm, listing and showing the new
// articles. The second run asks with the validators of the first and is
// answered 304; what failed leaves its section byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "tests/common/door_fixture.h"
#include "tests/common/run_program.h"
#include "tests/fetch/http_server.h"

namespace {

using qtest::DoorDirs;
using qtest::ExitStatus;
using qtest::HttpRoute;
using qtest::HttpServer;
using qtest::ProgramResult;
using qtest::PtyCaller;
using qtest::RunProgram;

// Upper limit for each single wait on a program running on the pty, so that one that hangs fails
// its test instead of stalling the run.
constexpr int kWait = 5000;

std::string SampleFeed(const char* name) {
  return qtest::ReadWholeFile(std::string(QUILLAN_SOURCE_DIR "/sample/feeds/") + name);
}

// Fills in only what every route needs. Validators, a redirect's target and a delay are set by the
// caller on the returned route, before it is handed to server.Route.
HttpRoute Answer(int status, std::string body = "", std::string type = "application/rss+xml") {
  HttpRoute r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(type);
  return r;
}

// A feed whose text is full of what the door would read as its own codes.
const char kAtFeed[] = R"(<?xml version="1.0"?>
<rss version="2.0"><channel><title>At</title>
<item><title>Ask @NASA: Launch @5pm</title><link>https://at.example/1</link>
<description>Mail desk@Example.com, follow @NASA, greet @USER@ and @FIRST@; codes @0E@ @N @C stay text.</description></item>
<item><title>Second @PAUSE@ story</title><link>https://at.example/2</link>
<description>Plain.</description></item>
<item><title>Third story</title><link>https://at.example/3</link>
<description>Also plain.</description></item>
</channel></rss>
)";

// A windows-1252 feed that names no encoding: only its answer's
// Content-Type says what it is. Dated an hour ago, so it is in the section.
std::string Cp1252Feed() {
  time_t then = time(nullptr) - 3600;
  std::tm tm{};
  gmtime_r(&then, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%d %b %Y %H:%M:%S GMT", &tm);
  return std::string(
             "<rss version=\"2.0\"><channel><title>W</title><item><title>Caf\xe9 "
             "\x93owners\x94 meet</title><link>https://w.example/1</link><pubDate>") +
         date + "</pubDate><description>Q&A at 8.</description></item></channel></rss>";
}

// No proxy of the machine's stands between the door and 127.0.0.1, and a
// slow feed fails after one second instead of thirty.
const std::vector<std::string> kEnv = {
    "QUILLAN_FEED_TIMEOUT=1", "http_proxy=", "https_proxy=", "all_proxy=", "HTTP_PROXY=",
    "HTTPS_PROXY=",           "ALL_PROXY=",  "no_proxy=*"};

struct FetchCall : ::testing::Test {
  DoorDirs dirs;
  HttpServer server;
  std::string oldTravel, oldEnergy, oldHealth;

  FetchCall() {
    HttpRoute news = Answer(200, SampleFeed("ledgerly-wire.rss"));
    news.etag = "\"news-1\"";
    server.Route("/news.rss", news);
    HttpRoute tech = Answer(200, SampleFeed("circuit-notes.atom"), "application/atom+xml");
    tech.lastModified = "Tue, 03 Jun 2025 08:00:00 GMT";
    server.Route("/tech.atom", tech);
    HttpRoute moved = Answer(301);
    moved.location = server.Url("/tech.atom");
    server.Route("/moved", moved);
    HttpRoute sports = Answer(200, SampleFeed("fieldhouse.rdf"), "application/rdf+xml");
    sports.etag = "W/\"sports-1\"";
    server.Route("/sports.rdf", sports);
    HttpRoute slow = Answer(200, SampleFeed("skywatch.rss"));
    slow.delayMs = 4000;
    server.Route("/slow.rss", slow);
    server.Route("/huge.rss", Answer(200, "<rss>" + std::string(11 * 1024 * 1024, ' ') + "</rss>"));
    server.Route("/broken.rss", Answer(200, "<rss><channel><item><title>x</item></channel></rss>"));
    server.Route("/at.rss", Answer(200, kAtFeed));
    server.Route("/cp1252.rss", Answer(200, Cp1252Feed(), "text/xml; charset=\"Windows-1252\""));
    dirs.WriteDoorFile("QUILLAN.FEEDS",
                       "[NEWS]\nfeeds = [\"" + server.Url("/news.rss") +
                           "\"]\nmax_age_days = 0\n"
                           "[TECHNOL]\nfeeds = [\"" +
                           server.Url("/moved") +
                           "\"]\nmax_age_days = 0\n"
                           "[SPORTS]\nfeeds = [\"" +
                           server.Url("/sports.rdf") + "\", \"" + server.Url("/huge.rss") +
                           "\"]\nmax_age_days = 0\n"
                           "[TRAVEL]\nfeeds = \"" +
                           server.Url("/slow.rss") +
                           "\"\n"
                           "[ENERGY]\nfeeds = [\"" +
                           server.Url("/missing.rss") +
                           "\"]\n"
                           "[HEALTH]\nfeeds = [\"" +
                           server.Url("/broken.rss") +
                           "\"]\n"
                           "[TRENDS]\nfeeds = [\"" +
                           server.Url("/at.rss") + "\", \"" + server.Url("/cp1252.rss") + "\"]\n");
    oldTravel = qtest::ReadWholeFile(dirs.door() + "/TRAVEL.LGR");
    oldEnergy = qtest::ReadWholeFile(dirs.door() + "/ENERGY.LGR");
    oldHealth = qtest::ReadWholeFile(dirs.door() + "/HEALTH.LGR");
  }

  // The door directory is added only when no arguments are given. A caller that passes an option
  // must pass the directory too, as in Fetch({"--quiet", dirs.door()}).
  ProgramResult Fetch(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {dirs.binary(), "fetch"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (args.empty()) argv.push_back(dirs.door());
    return RunProgram(argv, dirs.node(), kEnv, 60000);
  }
  std::string Door(const char* name) const {
    return qtest::ReadWholeFile(dirs.door() + "/" + name);
  }
};

TEST_F(FetchCall, BuildsTheSectionsAndKeepsWhatFailedAsItWas) {
  ProgramResult r = Fetch();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, (ExitStatus{1, 0})) << r.out << r.err;
  // One line for each failed feed, naming it and why; one for each section kept.
  const std::string lines[] = {
      "quillan fetch: " + server.Url("/huge.rss") + ": larger than 10 MB\n",
      "quillan fetch: " + server.Url("/slow.rss") + ": no whole answer within 1 s\n",
      "quillan fetch: " + server.Url("/missing.rss") + ": HTTP error 404\n",
      "quillan fetch: " + server.Url("/broken.rss") + ": malformed XML (line 1: ",
      "quillan fetch: TRAVEL.LGR kept as it was: none of its feeds could be read\n",
      "quillan fetch: ENERGY.LGR kept as it was: none of its feeds could be read\n",
      "quillan fetch: HEALTH.LGR kept as it was: none of its feeds could be read\n"};
  for (const std::string& l : lines) EXPECT_NE(r.err.find(l), std::string::npos) << l << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 7) << r.err;
  // A progress line for each good feed, and the count.
  EXPECT_NE(r.out.find("NEWS            5 items"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SPORTS          4 items"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 sections rebuilt, 3 kept as they were; 4 feeds failed.\n"),
            std::string::npos)
      << r.out;

  EXPECT_EQ(Door("TRAVEL.LGR"), oldTravel);
  EXPECT_EQ(Door("ENERGY.LGR"), oldEnergy);
  EXPECT_EQ(Door("HEALTH.LGR"), oldHealth);
  std::string news = Door("NEWS.LGR");
  EXPECT_EQ(news.rfind("   \r\nHARBOR BRIDGE REOPENS AHEAD OF SCHEDULE:\r\nThe Harbor Bridge", 0),
            0u)
      << news;
  EXPECT_NE(Door("TECHNOL.LGR").find("HOME ROUTERS GET A LONG-AWAITED UPDATE:\r\n"),
            std::string::npos);
  EXPECT_NE(Door("SPORTS.LGR").find("SOFTBALL - HAWKS WIN ON A WALK-OFF DOUBLE:\r\n"),
            std::string::npos);
  // The charset of the answer, and a bare "&", read as meant.
  EXPECT_NE(Door("TRENDS.LGR").find("CAF\x90 \"OWNERS\" MEET:\r\nQ&A at 8.\r\n"), std::string::npos)
      << Door("TRENDS.LGR");

  // What the servers saw: the door's name and version, compression offered.
  for (const auto& req : server.Requests()) {
    EXPECT_EQ(req.headers.at("user-agent").rfind("Quillan/1.00 ", 0), 0u);
    EXPECT_NE(req.headers.at("accept-encoding").find("gzip"), std::string::npos);
    EXPECT_EQ(req.headers.count("if-none-match"), 0u) << req.path;
  }
  ASSERT_EQ(server.RequestsFor("/tech.atom").size(), 1u);  // by way of the redirect

  // Nothing left beside the issue but the state.
  auto ls = RunProgram({"ls", "-A", dirs.door()});
  EXPECT_EQ(ls.out.find(".quillan-fetch"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("QUILLAN.FEEDS.state"), std::string::npos) << ls.out;

  // The door's own check finds nothing wrong.
  ProgramResult check = RunProgram({dirs.binary(), "check", dirs.door()});
  EXPECT_EQ(check.status, (ExitStatus{0, 0})) << check.out;
  EXPECT_EQ(check.out.find("problem:"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("warning:"), std::string::npos) << check.out;
}

TEST_F(FetchCall, TheSecondRunAsksWithTheValidatorsAndIsAnswered304) {
  // The first run leaves the validators and items that the second one needs. Its exit code is 1,
  // not 0, because the failing feeds are in the list here too.
  ASSERT_EQ(Fetch().status.code, 1);
  std::string news = Door("NEWS.LGR");
  std::string tech = Door("TECHNOL.LGR");
  std::string sports = Door("SPORTS.LGR");
  ProgramResult r = Fetch({"--quiet", dirs.door()});
  EXPECT_EQ(r.status, (ExitStatus{1, 0})) << r.err;
  EXPECT_EQ(r.out, "");  // quiet: only the problems, on standard error
  EXPECT_NE(r.err.find("TRAVEL.LGR kept as it was"), std::string::npos) << r.err;

  // Gives a copy of the second request for a path. If there were not exactly two, the count has
  // already failed the test, and an empty request is returned so that nothing is read out of
  // range.
  auto second = [&](const char* path) {
    auto seen = server.RequestsFor(path);
    EXPECT_EQ(seen.size(), 2u) << path;
    return seen.size() == 2 ? seen[1] : qtest::HttpRequestSeen{};
  };
  auto n = second("/news.rss");
  // On this copy, [] makes an empty entry for a missing header, so the comparison fails with a
  // readable message and nothing is thrown.
  EXPECT_EQ(n.headers["if-none-match"], "\"news-1\"");
  EXPECT_EQ(n.answered, 304);
  auto t = second("/tech.atom");
  // The feed is listed as /moved, so the date has to be sent on through the redirect to reach the
  // address that can answer 304.
  EXPECT_EQ(t.headers["if-modified-since"], "Tue, 03 Jun 2025 08:00:00 GMT");
  EXPECT_EQ(t.answered, 304);
  auto s = second("/sports.rdf");
  // The W/ of a weak ETag belongs to the value and goes back unchanged.
  EXPECT_EQ(s.headers["if-none-match"], "W/\"sports-1\"");
  EXPECT_EQ(s.answered, 304);
  // A feed that failed has nothing kept to stand for, so it is asked plainly.
  EXPECT_EQ(second("/missing.rss").headers.count("if-none-match"), 0u);
  // The kept items make the same sections again.
  EXPECT_EQ(Door("NEWS.LGR"), news);
  EXPECT_EQ(Door("TECHNOL.LGR"), tech);
  EXPECT_EQ(Door("SPORTS.LGR"), sports);
  EXPECT_EQ(Door("TRAVEL.LGR"), oldTravel);
}

// `from` is shared by all the waits of a test and marks how far the output has been used up. The
// same prompts come up several times, and without it a wait could be met by a prompt from an
// earlier screen.
bool Expect(PtyCaller& door, std::string_view text, size_t& from) {
  return door.WaitForAfter(text, from, kWait);
}

TEST_F(FetchCall, TheDoorListsAndShowsTheNewArticlesWithEveryAt) {
  ASSERT_EQ(Fetch().status.code, 1);
  qtest::WriteDoorSys(dirs.node());
  PtyCaller door(dirs.CallOptions());
  auto& s = door.caller();
  size_t from = 0;
  ASSERT_TRUE(Expect(door, "QUILLAN MENU [", from)) << s.Dump();

  door.Send("9\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from)) << s.Dump();
  EXPECT_TRUE(s.Contains("[ 1] HARBOR BRIDGE REOPENS AHEAD OF SCHEDULE")) << s.Dump();
  EXPECT_TRUE(s.Contains("[ 5] LETTERS DESK TAKES READERS' QUESTIONS BY E-MAIL")) << s.Dump();
  door.Send("1\r");
  ASSERT_TRUE(Expect(door, "to continue? ", from)) << s.Dump();
  EXPECT_TRUE(s.Contains("HARBOR BRIDGE REOPENS AHEAD OF SCHEDULE")) << s.Dump();
  EXPECT_TRUE(s.Contains("       The Harbor Bridge opened to traffic at 5:30 a.m.")) << s.Dump();
  EXPECT_TRUE(s.Contains("       - Northbound ramp: nights through Friday")) << s.Dump();
  EXPECT_TRUE(s.Contains("       Ledgerly Wire: Headlines - 3 Jun 2025 06:15")) << s.Dump();
  EXPECT_TRUE(s.Contains("       https://wire.ledgerly.example/2025/06/03/harbor-bridge"))
      << s.Dump();
  door.Send("\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  door.Send("\r");
  ASSERT_TRUE(Expect(door, "QUILLAN MENU [", from));

  // Every "@" of the feed, in the list and in the article, as "@".
  door.Send("16\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from)) << s.Dump();
  EXPECT_TRUE(s.Contains("[ 1] ASK @nasa - LAUNCH @ 5PM")) << s.Dump();
  EXPECT_TRUE(s.Contains("[ 2] SECOND @pause@ STORY")) << s.Dump();
  door.Send("1\r");
  ASSERT_TRUE(Expect(door, "to continue? ", from)) << s.Dump();
  EXPECT_TRUE(s.Contains("ASK @nasa - LAUNCH @ 5PM")) << s.Dump();
  EXPECT_TRUE(s.Contains("Mail desk@Example.com, follow @nasa, greet @user@ and @first@;"))
      << s.Dump();
  EXPECT_TRUE(s.Contains("0E@ @n @c stay text.")) << s.Dump();
  EXPECT_FALSE(s.Contains("JOHN")) << s.Dump();  // no macro was filled in
  door.Send("\r\r");
  ASSERT_TRUE(Expect(door, "QUILLAN MENU [", from));
  door.Send("Q\r");
  auto exit = door.WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST_F(FetchCall, ABadFeedListIsNamedLineByLineAndNothingIsFetched) {
  dirs.WriteDoorFile("quillan.feeds",  // any case
                     "[NEWS]\nfeeds = [\"" + server.Url("/news.rss") +
                         "\"]\n[SPORT]\nfeeds = [\"ftp://x/a\"]\n[TRAVEL]\narticles = 30\n");
  // The fixture has already written the list in capitals. It must go, or two names for the same
  // list would stand side by side.
  unlink((dirs.door() + "/QUILLAN.FEEDS").c_str());
  std::string before = Door("NEWS.LGR");
  ProgramResult r = Fetch();
  EXPECT_EQ(r.status, (ExitStatus{2, 0})) << r.err;
  std::string file = dirs.door() + "/quillan.feeds";
  EXPECT_EQ(r.err, "quillan fetch: " + file +
                       " line 3: no section is named [SPORT]: a table is named by a section's "
                       "file without .LGR (ADVERTIS ... BONUS) or by its number, 1 to 18\n"
                       "quillan fetch: " +
                       file +
                       " line 5: [TRAVEL] has no feeds\n"
                       "quillan fetch: " +
                       file +
                       " line 6: articles in [TRAVEL] must be a whole number from 1 to 20\n");
  // [NEWS] is correct and its server is ready, yet the faults in other tables keep it from being
  // asked for.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(Door("NEWS.LGR"), before);
  // No feed list at all.
  unlink(file.c_str());
  r = Fetch();
  EXPECT_EQ(r.status, (ExitStatus{2, 0}));
  EXPECT_NE(r.err.find("quillan fetch: no QUILLAN.FEEDS in " + dirs.door() + "/"),
            std::string::npos)
      << r.err;
}

TEST_F(FetchCall, OneRunAtATimeAndWhatAKilledRunLeftIsCleared) {
  // Stands in for the working directory of a run that was killed before it could tidy up.
  dirs.WriteDoorFile(".quillan-fetch-Ab12Cd/NEWS.LGR", "half a section");
  // The run's lock is a flock on the feed list itself, so the test can play the other run by
  // holding it. O_CLOEXEC keeps the descriptor out of the programs started below; an inherited
  // copy would share the lock and could hold it past the close.
  int fd = open((dirs.door() + "/QUILLAN.FEEDS").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ProgramResult busy = Fetch();
  EXPECT_EQ(busy.status, (ExitStatus{1, 0}));
  EXPECT_EQ(busy.err, "quillan fetch: another quillan fetch is at work in " + dirs.door() +
                          "/; nothing done\n");
  // The lock is tried before any feed is asked for, so a run that comes second costs the servers
  // nothing.
  EXPECT_TRUE(server.Requests().empty());
  // Closing the only descriptor gives up the lock, and the next run can go ahead.
  close(fd);
  Fetch();
  // Only the clearing matters here, so the result of that run is not looked at. access() returns 0
  // as long as the path exists.
  EXPECT_NE(access((dirs.door() + "/.quillan-fetch-Ab12Cd").c_str(), F_OK), 0);
}

TEST_F(FetchCall, ASignalStopsTheRunAndEverySectionStays) {
  std::string news = Door("NEWS.LGR");
  std::vector<std::string> env = kEnv;
  // Replaces the first entry of kEnv, so the timeout must stay first there. With its one second
  // the slow feed could fail and the run end before the signal is sent.
  env[0] = "QUILLAN_FEED_TIMEOUT=20";
  PtyCaller::Options o;
  o.program = dirs.binary();
  o.args = {"fetch", dirs.door()};
  o.env = env;
  // RunProgram comes back only when the program has ended. This test has to act while it runs, so
  // it uses a pty caller instead.
  PtyCaller run(o);
  // Under way: the slow feed has been asked for.
  ASSERT_TRUE(run.WaitFor([&] { return !server.RequestsFor("/slow.rss").empty(); }, kWait));
  run.Kill(SIGTERM);
  auto exit = run.WaitExit(kWait);
  ASSERT_TRUE(exit);
  // An exit code shows that the program caught the signal and ended by itself, after clearing up.
  EXPECT_EQ(exit->code, 1);
  EXPECT_NE(run.CallerBytes().find("stopped by a signal: every section is kept as it was"),
            std::string::npos)
      << run.CallerBytes();
  // /news.rss is a good feed and may have been read by the time of the signal. Its section must
  // still be the old one, as a stopped run puts no section in place.
  EXPECT_EQ(Door("NEWS.LGR"), news);
  auto ls = RunProgram({"ls", "-A", dirs.door()});
  EXPECT_EQ(ls.out.find(".quillan-fetch"), std::string::npos) << ls.out;
}

// Answers that must not get a feed through: TLS that is no TLS, redirects
// without end, and a redirect to a file of this machine.
TEST_F(FetchCall, RedirectsAndTlsAreHeldToTheirLimits) {
  qtest::TempDir secret;
  secret.Write("feed.rss", SampleFeed("ledgerly-wire.rss"));
  for (int i = 0; i < 7; ++i) {
    HttpRoute hop = Answer(302);
    hop.location = server.Url("/hop" + std::to_string(i + 1));
    server.Route("/hop" + std::to_string(i), hop);
  }
  server.Route("/hop7", Answer(200, SampleFeed("ledgerly-wire.rss")));
  HttpRoute toFile = Answer(302);
  toFile.location = "file://" + secret.Path("feed.rss");
  server.Route("/to-file", toFile);
  std::string https = "https://127.0.0.1:" + std::to_string(server.port()) + "/news.rss";
  dirs.WriteDoorFile("QUILLAN.FEEDS", "[NEWS]\nfeeds = [\"" + https + "\"]\n[SPORTS]\nfeeds = [\"" +
                                          server.Url("/hop0") + "\"]\n[TRAVEL]\nfeeds = [\"" +
                                          server.Url("/to-file") + "\"]\n");
  std::string news = Door("NEWS.LGR"), sports = Door("SPORTS.LGR");
  ProgramResult r = Fetch();
  EXPECT_EQ(r.status, (ExitStatus{1, 0})) << r.err;
  // No TLS where TLS is asked for: the feed fails, nothing falls back to HTTP.
  EXPECT_NE(r.err.find("quillan fetch: " + https + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SSL"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("quillan fetch: " + server.Url("/hop0") + ": more than 5 redirects\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quillan fetch: " + server.Url("/to-file") + ": Protocol \"file\" not "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("0 sections rebuilt, 3 kept as they were; 3 feeds failed."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Door("NEWS.LGR"), news);
  EXPECT_EQ(Door("SPORTS.LGR"), sports);
  EXPECT_EQ(Door("TRAVEL.LGR"), oldTravel);
  // Five redirects followed, the sixth refused.
  EXPECT_EQ(server.RequestsFor("/hop5").size(), 1u);
  EXPECT_TRUE(server.RequestsFor("/hop6").empty());
}

TEST(FetchSample, ACopyOfTheSampleBuildsWithoutANetwork) {
  qtest::TempDir copy;
  auto cp = RunProgram({"cp", "-r", QUILLAN_SOURCE_DIR "/sample", copy.Path("sample")});
  ASSERT_EQ(cp.status, (ExitStatus{0, 0}));
  std::string issue = copy.Path("sample/issue");
  // Any address that needed a network would fail at this proxy.
  ProgramResult r = RunProgram({QUILLAN_BINARY, "fetch", issue}, "",
                               {"http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9"});
  EXPECT_EQ(r.status, (ExitStatus{0, 0})) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("5 sections rebuilt, 0 kept as they were."), std::string::npos) << r.out;
  EXPECT_NE(qtest::ReadWholeFile(issue + "/WEATHER.LGR")
                .find("TUESDAY - SUNNY, HIGH 27 \xF8"
                      "C:\r\n"),
            std::string::npos);
  ProgramResult check = RunProgram({QUILLAN_BINARY, "check", issue});
  EXPECT_EQ(check.status, (ExitStatus{0, 0})) << check.out;
  EXPECT_EQ(check.out.find("problem:"), std::string::npos) << check.out;
}

}  // namespace
