/*
 * Pools the feeds' items that pass the age limit, has KeepNewest put them in order, then walks
 * them once, keeping an item unless a kept one has its link or its TitleKey. Ordering must come
 * before the walk, because the first item met of a story is the one that stays.
 */
#include "fetch/item_selection.h"

#include <cctype>
#include <set>
#include <string>

namespace quillan {
namespace {

// A title as stories are told apart: letters in capitals, blanks collapsed.
std::string TitleKey(const std::string& title) {
  // Blanks in front are never added and one at the end is popped: "  Big \t news " gives "BIG
  // NEWS".
  std::string key;
  for (char c : title) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

}  // namespace

std::vector<FeedItem> SelectItems(const std::vector<const std::vector<FeedItem>*>& feeds,
                                  size_t articles, int maxAgeDays, int64_t now) {
  const int64_t oldest = now - int64_t{maxAgeDays} * 86400;
  std::vector<FeedItem> all;
  for (const auto* feed : feeds)
    for (const FeedItem& item : *feed)
      if (maxAgeDays == 0 || !item.date || *item.date >= oldest) all.push_back(item);
  KeepNewest(all, all.size());
  std::vector<FeedItem> chosen;
  std::set<std::string> links, titles;
  for (FeedItem& item : all) {
    if (chosen.size() >= articles) break;
    std::string key = TitleKey(item.title);
    // An empty link or key matches nothing, so items without them aren't taken for one story.
    if ((!item.link.empty() && links.count(item.link)) || (!key.empty() && titles.count(key)))
      continue;
    if (!item.link.empty()) links.insert(item.link);
    if (!key.empty()) titles.insert(key);
    chosen.push_back(std::move(item));
  }
  return chosen;
}

}  // namespace quillan
