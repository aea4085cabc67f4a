// Which items make a section: age, order and one of each story.
#include "fetch/item_selection.h"

#include <gtest/gtest.h>

namespace {

using quillan::FeedItem;
using quillan::SelectItems;

constexpr int64_t kNow = 1717423500;
constexpr int64_t kDay = 86400;

std::vector<std::string> Titles(const std::vector<FeedItem>& items) {
  std::vector<std::string> t;
  for (const FeedItem& i : items) t.push_back(i.title);
  return t;
}

TEST(SelectItems, NewestFirstAcrossFeedsOldOnesDropped) {
  std::vector<FeedItem> a = {{"a-today", "", "http://a/1", kNow - 3600},
                             {"a-old", "", "http://a/2", kNow - 3 * kDay},
                             {"a-undated", "", "http://a/3", std::nullopt}};
  std::vector<FeedItem> b = {{"b-yesterday", "", "http://b/1", kNow - kDay},
                             {"b-future", "", "http://b/2", kNow + 600}};
  EXPECT_EQ(Titles(SelectItems({&a, &b}, 20, 2, kNow)),
            (std::vector<std::string>{"a-undated", "b-future", "a-today", "b-yesterday"}));
  // No age limit; and no more than the section keeps.
  EXPECT_EQ(Titles(SelectItems({&a, &b}, 20, 0, kNow)).back(), "a-old");
  EXPECT_EQ(SelectItems({&a, &b}, 2, 0, kNow).size(), 2u);
  // The limit's edge: exactly two days old stays.
  std::vector<FeedItem> edge = {{"edge", "", "", kNow - 2 * kDay}};
  EXPECT_EQ(SelectItems({&edge}, 20, 2, kNow).size(), 1u);
}

TEST(SelectItems, OneOfEachStoryTheNewestStays) {
  std::vector<FeedItem> a = {{"Bridge Opens", "a", "http://x/bridge", kNow - 100},
                             {"Market Moves", "a", "http://a/market", kNow - 200}};
  std::vector<FeedItem> b = {{"The bridge opens early", "b", "http://x/bridge", kNow - 50},
                             {"  market   MOVES ", "b", "http://b/market", kNow - 300},
                             {"", "no title", "", kNow - 400},
                             {"", "no title either", "", kNow - 500}};
  std::vector<FeedItem> got = SelectItems({&a, &b}, 20, 0, kNow);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].title, "The bridge opens early");  // same link: the newer one
  EXPECT_EQ(got[1].title, "Market Moves");            // same title: the newer one
  EXPECT_EQ(got[2].text, "no title");                 // empty titles are no duplicates
  EXPECT_EQ(got[3].text, "no title either");
}

}  // namespace
