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

// Where a chosen item stands: feeds[feed]->at(item).
struct ChosenItem {
  size_t feed;
  size_t item;
};

// maxAgeDays 0: no limit. now: seconds since the epoch.
std::vector<ChosenItem> ChooseItems(const std::vector<const std::vector<FeedItem>*>& feeds,
                                    size_t articles, int maxAgeDays, int64_t now);
// The chosen items themselves.
std::vector<FeedItem> SelectItems(const std::vector<const std::vector<FeedItem>*>& feeds,
                                  size_t articles, int maxAgeDays, int64_t now);

}  // namespace quillan
