// What one run of `quillan fetch` leaves for the next, in the state file
// beside the feed list (QUILLAN.FEEDS.state): for each URL fetched, the
// ETag and Last-Modified its server gave, sent back the next time as
// If-None-Match and If-Modified-Since, and the items of that last good
// fetch, which a "304 Not Modified" answer then stands for. TOML, as the
// feed list; written whole, never patched.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/feed_parser.h"

namespace quillan {

struct FeedMemo {
  std::string etag;
  std::string lastModified;
  std::vector<FeedItem> items;
  bool operator==(const FeedMemo&) const = default;
};
using FeedState = std::map<std::string, FeedMemo>;  // by URL

std::string StateText(const FeedState& state);
// The state in the text; nullopt and the reason when it is no state file.
std::optional<FeedState> ParseState(std::string_view text, std::string& error);

}  // namespace quillan
