/*
 * Pools the items of several feeds as index pairs, filters and sorts the pairs, then walks them
 * once, taking the first of each story until the section is full. No item is copied until
 * SelectItems looks up the pairs ChooseItems returns. The pairs hold good only while the feeds'
 * vectors stay unchanged.
 */
#include "fetch/item_selection.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace quillan {
namespace {

// A title as stories are told apart: letters in capitals, blanks collapsed.
std::string TitleKey(const std::string& title) {
  std::string key;
  for (char c : title) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // Leading blanks find the key empty and add nothing, so "  Big   News" becomes "BIG NEWS".
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

}  // namespace

std::vector<ChosenItem> ChooseItems(const std::vector<const std::vector<FeedItem>*>& feeds,
                                    size_t articles, int maxAgeDays, int64_t now) {
  // With now 1000000 and 2 days this is 827200, and an item dated exactly then stays.
  const int64_t oldest = now - int64_t{maxAgeDays} * 86400;
  std::vector<ChosenItem> all;
  for (size_t f = 0; f < feeds.size(); ++f)
    for (size_t i = 0; i < feeds[f]->size(); ++i) {
      const FeedItem& item = (*feeds[f])[i];
      if (maxAgeDays == 0 || !item.date || *item.date >= oldest) all.push_back({f, i});
    }
  auto at = [&](const ChosenItem& c) -> const FeedItem& { return (*feeds[c.feed])[c.item]; };
  // Newest first; undated ones count as newest and keep their order.
  std::stable_sort(all.begin(), all.end(), [&](const ChosenItem& a, const ChosenItem& b) {
    const auto& da = at(a).date;
    const auto& db = at(b).date;
    // Two undated items must compare as equal, or the sort would lack a strict ordering.
    if (!da || !db) return !da && db;
    return *da > *db;
  });
  std::vector<ChosenItem> chosen;
  std::set<std::string> links, titles;
  for (const ChosenItem& c : all) {
    if (chosen.size() >= articles) break;
    const FeedItem& item = at(c);
    std::string key = TitleKey(item.title);
    // An empty link or title matches nothing. A skipped item's own link and title go unrecorded,
    // so they rule out no later item.
    if ((!item.link.empty() && links.count(item.link)) || (!key.empty() && titles.count(key)))
      continue;
    if (!item.link.empty()) links.insert(item.link);
    if (!key.empty()) titles.insert(key);
    chosen.push_back(c);
  }
  return chosen;
}

std::vector<FeedItem> SelectItems(const std::vector<const std::vector<FeedItem>*>& feeds,
                                  size_t articles, int maxAgeDays, int64_t now) {
  std::vector<FeedItem> items;
  for (const ChosenItem& c : ChooseItems(feeds, articles, maxAgeDays, now))
    items.push_back((*feeds[c.feed])[c.item]);
  return items;
}

}  // namespace quillan
