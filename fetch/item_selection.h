// Which items make a section: those of all its feeds together, the ones
// older than the section's age limit dropped (items without a date count as
// new), newest first, one of each story (the same link, or the same title in
// any case and spacing, across the feeds: the newest one stays), as many as
// the section keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fetch/feed_parser.h"

namespace quillan {

// maxAgeDays 0: no limit. now: seconds since the epoch.
std::vector<FeedItem> SelectItems(const std::vector<const std::vector<FeedItem>*>& feeds,
                                  size_t articles, int maxAgeDays, int64_t now);

}  // namespace quillan
