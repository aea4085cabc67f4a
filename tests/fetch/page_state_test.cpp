// The pages' part of the state file: it follows the feeds' part in the same
// file, and each part reads back as it was, with or without the other.
#include "fetch/page_state.h"

#include <gtest/gtest.h>

#include "fetch/feed_state.h"

namespace {

TEST(PageState, SharesTheStateFileWithTheFeeds) {
  quillan::PageState pages;
  pages["https://example.org/story/1"] = {"\"p1\"", "Mon, 03 Jun 2024 14:05:00 GMT",
                                          "Para one \"quoted\" \\.\n\nPara two \u00e9 \U0001F600"};
  pages["https://example.org/story/2"] = {"", "", ""};
  quillan::FeedState feeds;
  feeds["https://example.org/a.rss"] = {"\"f\"", "", {{"T", "Teaser.", "https://x/1", 5}}};
  for (const quillan::FeedState& f : {feeds, quillan::FeedState{}}) {
    std::string text = quillan::StateText(f) + quillan::PageStateText(pages);
    auto back = quillan::ParseState(text);
    ASSERT_TRUE(back) << back.error() << text;
    EXPECT_EQ(*back, f);
    EXPECT_EQ(quillan::ParsePageState(text), pages) << text;
  }
  EXPECT_EQ(quillan::PageStateText({}), "");
  EXPECT_TRUE(quillan::ParsePageState(quillan::StateText(feeds)).empty());
  EXPECT_TRUE(quillan::ParsePageState("[[page]\nurl = ").empty());
}

}  // namespace
