// The state file: what one run keeps for the next comes back as it was,
// text of every kind included, and a damaged file is said to be one.
#include "fetch/feed_state.h"

#include <gtest/gtest.h>

namespace {

TEST(FeedState, RoundTrip) {
  quillan::FeedState s;
  s["https://example.org/a.rss"] = {
      "\"abc-123\"",
      "Mon, 03 Jun 2024 14:05:00 GMT",
      {{"Title \"quoted\" \\ back",
        "Para one.\n\nPara two \u00e9 \u2014 \U0001F600\n- item\n\n pre  line\x01kept",
        "https://example.org/1", 1717423500},
       {"No date", "", "", std::nullopt}}};
  quillan::FeedItem& first = s["https://example.org/a.rss"].items[0];
  first.feed = "Harbour Gazette";
  first.author = "A. Writer, B. Reporter";
  first.comments = "https://example.org/1#comments";
  first.enclosures = {{"https://cdn.example/1.mp3", "audio/mpeg", "47:12"},
                      {"https://cdn.example/1.pdf", "", ""}};
  s["https://example.org/a.rss"].fetchedAt = 1717420000;
  s["http://example.org/empty"] = {"", "", {}};
  s["http://example.org/empty"].retryAfter = 1717430000;
  auto back = quillan::ParseState(quillan::StateText(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(FeedState, DamagedFilesAreSaidToBeSo) {
  auto cut = quillan::ParseState("[[feed]\nurl = ");
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("line 1"), std::string::npos) << cut.error();
  auto noUrl = quillan::ParseState("[[feed]]\netag = \"x\"\n");
  ASSERT_FALSE(noUrl);
  EXPECT_EQ(noUrl.error(), "a feed without its url");
  auto empty = quillan::ParseState("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
