// What one run of `quillan fetch` leaves for the next, in the state file
// beside the feed list (QUILLAN.FEEDS.state): for each URL fetched, the
// ETag and Last-Modified its server gave, sent back the next time as
// If-None-Match and If-Modified-Since, and the items of that last good
// fetch, which a "304 Not Modified" answer then stands for, and which stand
// in for the feed on a morning it fails; when those items were fetched; and
// the time before which its server asked not to be asked again (a 429 or
// 503 with Retry-After). TOML, as the feed list; written whole, never
// patched.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/feed_parser.h"
#include "support/result.h"

namespace quillan {

struct FeedMemo {
  std::string etag;
  std::string lastModified;
  std::vector<FeedItem> items;
  int64_t fetchedAt = 0;   // seconds since the epoch the items were fetched, 0: unknown
  int64_t retryAfter = 0;  // seconds since the epoch, 0: none
  bool operator==(const FeedMemo&) const = default;
};
using FeedState = std::map<std::string, FeedMemo>;  // by URL

std::string StateText(const FeedState& state);
// The state in the text, or why it is no state file.
tarnell::Result<FeedState> ParseState(std::string_view text);

}  // namespace quillan
