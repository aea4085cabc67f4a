// QUILLAN.FEEDS: a good list read as the sysop meant it, and every mistake
// named with its line before anything is fetched.
#include "fetch/feed_list.h"

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"

namespace {

using quillan::FeedList;
using quillan::ParseFeedList;

// Sections come back in the order the list gives them, not sorted by number, so each index below
// follows the text: [news] is 9, [13] is itself and [Weather] is 17. The [13] table also gives
// feeds as one bare string, which has to pass like an array.
TEST(FeedList, ReadsSectionsByNameOrNumberInAnyCase) {
  FeedList l = ParseFeedList(R"([news]
feeds = ["https://example.org/a.rss", "feeds/b.xml"]
articles = 5
max_age_days = 0

[13]
feeds = "file:///srv/feeds/tech.atom"

[Weather]
feeds = ["HTTP://EXAMPLE.ORG/w.rss"]
full_text = true
)",
                             "QUILLAN.FEEDS");
  // Comparing whole vectors prints the parser's messages when the list is refused. The two ASSERTs
  // stop the test before it indexes sections that may not exist.
  ASSERT_EQ(l.errors, std::vector<std::string>{});
  ASSERT_EQ(l.sections.size(), 3u);
  EXPECT_EQ(l.sections[0].section, 9);
  EXPECT_EQ(l.sections[0].feeds,
            (std::vector<std::string>{"https://example.org/a.rss", "feeds/b.xml"}));
  EXPECT_EQ(l.sections[0].articles, 5u);
  // 0 is a value of its own, "no limit", so it has to come through as 0 and not be taken for a key
  // left out, which gives kDefaultMaxAgeDays as in [13].
  EXPECT_EQ(l.sections[0].maxAgeDays, 0);
  EXPECT_EQ(l.sections[1].section, 13);
  // [13] sets neither articles nor max_age_days, so both hold their defaults here.
  EXPECT_EQ(l.sections[1].articles, quillan::kMaxArticles);
  EXPECT_EQ(l.sections[1].maxAgeDays, quillan::kDefaultMaxAgeDays);
  EXPECT_EQ(l.sections[2].section, 17);
  EXPECT_FALSE(l.sections[0].fullText);
  EXPECT_TRUE(l.sections[2].fullText);
}

TEST(FeedList, TheBundledSampleListIsGood) {
  std::string text = qtest::ReadWholeFile(QUILLAN_SOURCE_DIR "/sample/issue/QUILLAN.FEEDS");
  FeedList l = ParseFeedList(text, "QUILLAN.FEEDS");
  EXPECT_EQ(l.errors, std::vector<std::string>{});
  // The count ties this test to the sample file: adding or dropping a section there means changing
  // the 5.
  EXPECT_EQ(l.sections.size(), 5u);
}

// The complete example in the sysop guide is a list that works.
TEST(FeedList, TheSysopGuidesExampleIsGood) {
  // The guide is read from the source tree, so an edit to the document alone can fail this test.
  // The first toml block in it has to be the complete example, because find stops at the first
  // one.
  std::string guide = qtest::ReadWholeFile(QUILLAN_SOURCE_DIR "/docs/sysop.md");
  size_t start = guide.find("```toml\n");
  ASSERT_NE(start, std::string::npos);
  // Steps over the opening fence, 8 characters with its line end, so that the next search for a
  // fence finds the closing one and not this one again.
  start += 8;
  std::string example = guide.substr(start, guide.find("```", start) - start);
  FeedList l = ParseFeedList(example, "QUILLAN.FEEDS");
  EXPECT_EQ(l.errors, std::vector<std::string>{});
  ASSERT_EQ(l.sections.size(), 18u);
  // The example lists all 18 sections in number order, so section n sits at index n - 1.
  for (int n = 1; n <= 18; ++n) EXPECT_EQ(l.sections[static_cast<size_t>(n - 1)].section, n);
  // Keeps real hosts out of the guide: a feed there either mentions example.org or is an absolute
  // path.
  for (const auto& s : l.sections)
    for (const std::string& f : s.feeds)
      EXPECT_TRUE(f.find("example.org") != std::string::npos || f[0] == '/') << f;
}

struct Case {
  const char* name;
  const char* text;
  // How each message starts, in the order reported. A case may stop before the message's end, so
  // long wording needs spelling out in one case only.
  std::vector<std::string> errors;
};

// One parse reports all the mistakes of a list, not just the first, which is why several cases
// expect two or more lines.
TEST(FeedList, EveryMistakeWithItsLine) {
  const Case cases[] = {
      {"TOML syntax", "[NEWS]\nfeeds = [\"a\"\nx = 1\n", {"F line 3: "}},
      {"unknown section",
       "[NEWS]\nfeeds = [\"a\"]\n[SPORT]\nfeeds = [\"b\"]\n",
       {"F line 3: no section is named [SPORT]: a table is named by a section's file without .LGR "
        "(ADVERTIS ... BONUS) or by its number, 1 to 18"}},
      {"number out of range",
       "[19]\nfeeds = [\"a\"]\n[0]\nfeeds = [\"a\"]\n",
       {"F line 1: no section is named [19]", "F line 3: no section is named [0]"}},
      {"the same section twice",
       "[9]\nfeeds = [\"a\"]\n\n[news]\nfeeds = [\"b\"]\n",
       {"F line 4: [news] is section 9 again, given first on line 1"}},
      {"unknown key",
       "[NEWS]\nfeeds = [\"a\"]\nartcles = 3\n",
       {"F line 3: unknown key 'artcles' in [NEWS] (the keys are feeds, articles, max_age_days "
        "and full_text)"}},
      {"a key outside any table",
       "feeds = [\"a\"]\n",
       {"F line 1: 'feeds' is not a section's table: a section is a table such as [NEWS] with its "
        "feeds"}},
      {"wrong types",
       "[NEWS]\nfeeds = [\"a\", 3]\narticles = \"5\"\nmax_age_days = 1.5\nfull_text = \"yes\"\n",
       {"F line 2: feeds in [NEWS] must be addresses in quotes",
        "F line 3: articles in [NEWS] must be a whole number from 1 to 20",
        "F line 4: max_age_days in [NEWS] must be a whole number of days from 0 (no limit) to "
        "3650",
        "F line 5: full_text in [NEWS] must be true or false"}},
      {"out of range",
       "[NEWS]\nfeeds = [\"a\"]\narticles = 21\n[TRAVEL]\nfeeds = [\"a\"]\narticles = 0\n",
       {"F line 3: articles in [NEWS] must be", "F line 6: articles in [TRAVEL] must be"}},
      {"no feeds",
       "[NEWS]\narticles = 3\n[TRAVEL]\nfeeds = []\n",
       {"F line 1: [NEWS] has no feeds", "F line 4: [TRAVEL] has an empty list of feeds"}},
      {"control characters",
       "[NEWS]\nfeeds = [\n  \"https://a.example/x\\u0000.rss\",\n  \"b\\u001b[2J\",\n  "
       "\"c\\td\",\n]\n",
       {"F line 3: feed 'https://a.example/x\\0.rss' in [NEWS]: an address holds no NUL (\\0 at "
        "character 20)",
        "F line 4: feed 'b\\x1B[2J' in [NEWS]: an address holds no control character (at character "
        "2)",
        "F line 5: feed 'c\\x09d' in [NEWS]: an address holds no line break or tab"}},
      {"schemes",
       "[NEWS]\nfeeds = [\n  \"ftp://example.org/a\",\n  \"gopher://x\",\n  \"https://\",\n  "
       "\"file://host/x\",\n  \"\",\n  \"http:x\",\n]\n",
       {"F line 3: feed 'ftp://example.org/a' in [NEWS]: the scheme 'ftp' is not http, https or "
        "file",
        "F line 4: feed 'gopher://x' in [NEWS]: the scheme 'gopher' is not http, https or file",
        "F line 5: feed 'https://' in [NEWS]: the URL names no host",
        "F line 6: feed 'file://host/x' in [NEWS]: a file URL names a path on this machine: "
        "file:///path",
        "F line 7: feed '' in [NEWS]: an empty address",
        "F line 8: feed 'http:x' in [NEWS]: a URL is written http://host/path"}},
      {"a section that is no table",
       "NEWS = 3\n[[TRAVEL]]\nfeeds = [\"a\"]\n",
       {"F line 1: 'NEWS' is not a section's table",
        "F line 2: 'TRAVEL' is not a section's table"}},
  };
  for (const Case& c : cases) {
    FeedList l = ParseFeedList(c.text, "F");
    // The counts must agree before the loop indexes l.errors, and an extra message fails the case
    // as surely as one too few.
    ASSERT_EQ(l.errors.size(), c.errors.size())
        << c.name << ": " << testing::PrintToString(l.errors);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the expected text.
    for (size_t i = 0; i < c.errors.size(); ++i)
      EXPECT_EQ(l.errors[i].rfind(c.errors[i], 0), 0u) << c.name << ": " << l.errors[i];
    // Good sections are dropped along with the bad: the [SPORT] case has a valid [NEWS] before it
    // and still yields no sections.
    EXPECT_TRUE(l.sections.empty()) << c.name << ": nothing is fetched from a bad list";
  }
}

// The second argument is the folder that relative paths are joined to, and it brings its own
// closing slash. URLs and absolute paths ignore it.
TEST(FeedList, WhereEachFeedIsRead) {
  using quillan::LocateFeed;
  EXPECT_EQ(LocateFeed("https://example.org/a", "/door/").where, "https://example.org/a");
  EXPECT_FALSE(LocateFeed("https://example.org/a", "/door/").local);
  EXPECT_EQ(LocateFeed("feeds/a.xml", "/door/").where, "/door/feeds/a.xml");
  // The ".." stays in the result: the path is joined as text, not resolved.
  EXPECT_EQ(LocateFeed("../feeds/a.xml", "/door/").where, "/door/../feeds/a.xml");
  EXPECT_EQ(LocateFeed("/srv/a.xml", "/door/").where, "/srv/a.xml");
  // Only the file URL form is shown with percent escapes, and they are decoded here: %20 becomes a
  // blank.
  EXPECT_EQ(LocateFeed("file:///srv/my%20feeds/a.xml", "/door/").where, "/srv/my feeds/a.xml");
  EXPECT_EQ(LocateFeed("file://localhost/srv/a.xml", "/door/").where, "/srv/a.xml");
  EXPECT_TRUE(LocateFeed("/srv/a.xml", "/door/").local);
}

}  // namespace
