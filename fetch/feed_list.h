// QUILLAN.FEEDS, the sysop's list of which feeds make which section, in
// TOML. One table per section, named by the section's file without .LGR in
// any case ([NEWS], [weather]) or by its number ([9]):
//
//   [NEWS]
//   feeds = ["https://example.org/news.rss", "feeds/local.xml"]
//   articles = 15       # most articles kept, 1-20 (default 20)
//   max_age_days = 2    # older items are dropped; 0 keeps all (default 2)
//   full_text = true    # each story read from its page (default false)
//
// A feed is an http or https URL, a file URL (file:///path) or a plain
// path, which is taken from the door directory when relative. Reading the
// list finds every mistake at once, each as one line naming the file, the
// line and what is wrong.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quillan {

// The article list shows this many; a section keeps no more.
constexpr size_t kMaxArticles = 20;
constexpr int kDefaultMaxAgeDays = 2;
constexpr int kMaxAgeDaysLimit = 3650;

struct SectionFeeds {
  int section = 0;                 // 1-18
  std::vector<std::string> feeds;  // as written in the list
  size_t articles = kMaxArticles;
  int maxAgeDays = kDefaultMaxAgeDays;  // 0: no limit
  bool fullText = false;                // each story's page fetched for its whole text
};

struct FeedList {
  std::vector<SectionFeeds> sections;  // in the order of the file
  std::vector<std::string> errors;     // "FILE line N: what is wrong"
};

// `fileName` is how the lines name the file.
FeedList ParseFeedList(std::string_view text, const std::string& fileName);
// The section a table name means, 1-18, or 0.
int SectionNumber(std::string_view name);
// Nothing, or what is wrong with a feed's address.
tarnell::Result<> CheckFeedAddress(std::string_view feed);

// Where a feed is read from: a URL to fetch, or a file of this machine.
struct FeedLocation {
  bool local = false;
  std::string where;  // the URL, or the file's path
};
// For an address CheckFeedAddress accepts; doorDir ends in "/".
FeedLocation LocateFeed(std::string_view feed, const std::string& doorDir);

}  // namespace quillan
