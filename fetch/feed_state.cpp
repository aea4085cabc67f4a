/*
 * Turns the state kept for each feed into TOML text and reads it back. Writing nests one table per
 * item inside one table per feed, all under a root array named "feed"; reading walks the same
 * shape, so a key renamed on one side must be renamed on the other. Optional values are left out
 * when unset, and the reader's defaults restore them. Nothing here touches the disk: both
 * directions work on strings.
 */
#include "fetch/feed_state.h"

#include <toml++/toml.h>
#include <sstream>

namespace quillan {
namespace {

toml::table ItemTable(const FeedItem& item) {
  toml::table t{{"title", item.title}, {"text", item.text}, {"link", item.link}};
  // Tests for presence, not value: a date of 0 (the epoch) is written, while an undated item gets
  // no key and reads back as nullopt.
  if (item.date) t.insert("date", *item.date);
  // Where it came from, as far as the feed said.
  for (auto [key, value] : {std::pair{"feed", &item.feed}, std::pair{"author", &item.author},
                            std::pair{"comments", &item.comments}})
    if (!value->empty()) t.insert(key, *value);
  if (!item.enclosures.empty()) {
    toml::array enclosures;
    for (const Enclosure& e : item.enclosures)
      enclosures.push_back(toml::table{{"url", e.url}, {"type", e.type}, {"duration", e.duration}});
    t.insert("enclosure", std::move(enclosures));
  }
  return t;
}

FeedItem ItemOf(const toml::table& t) {
  FeedItem item;
  item.title = t["title"].value_or(std::string());
  item.text = t["text"].value_or(std::string());
  item.link = t["link"].value_or(std::string());
  item.date = t["date"].value<int64_t>();
  item.feed = t["feed"].value_or(std::string());
  item.author = t["author"].value_or(std::string());
  item.comments = t["comments"].value_or(std::string());
  if (const toml::array* enclosures = t["enclosure"].as_array()) {
    for (const toml::node& n : *enclosures) {
      const toml::table* e = n.as_table();
      // Entries that are not tables are skipped without counting towards the bound; of ten good
      // ones the first eight are kept.
      if (!e || item.enclosures.size() >= FeedParser::kEnclosuresMax) continue;
      item.enclosures.push_back({(*e)["url"].value_or(std::string()),
                                 (*e)["type"].value_or(std::string()),
                                 (*e)["duration"].value_or(std::string())});
    }
  }
  return item;
}

}  // namespace

std::string StateText(const FeedState& state) {
  toml::array feeds;
  for (const auto& [url, memo] : state) {
    toml::array items;
    for (const FeedItem& item : memo.items) items.push_back(ItemTable(item));
    toml::table f{{"url", url}, {"etag", memo.etag}, {"last_modified", memo.lastModified}};
    // Zero stands for "not set" here and below: the key is omitted, and ParseState's default of 0
    // brings it back.
    if (memo.fetchedAt) f.insert("fetched", memo.fetchedAt);
    if (memo.retryAfter) f.insert("retry_after", memo.retryAfter);
    f.insert("item", std::move(items));
    feeds.push_back(std::move(f));
  }
  toml::table root;
  root.insert("feed", std::move(feeds));
  std::ostringstream out;
  out << "# Kept by quillan fetch between runs: the validators and the last good\n"
         "# items of each feed. Removing this file makes the next run fetch all anew.\n\n"
      << root << "\n";
  return out.str();
}

tarnell::Result<FeedState> ParseState(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return tarnell::Failed("line " + std::to_string(e.source().begin.line) + ": " +
                           std::string(e.description()));
  }
  FeedState state;
  const toml::array* feeds = root["feed"].as_array();
  // Text without a "feed" array, empty text included, is an empty state and not a failure.
  if (!feeds) return state;
  for (const toml::node& node : *feeds) {
    const toml::table* f = node.as_table();
    std::optional<std::string> url = f ? (*f)["url"].value<std::string>() : std::nullopt;
    // The url is the map's key, so one entry lacking it fails the whole parse, whereas other
    // missing fields take defaults.
    if (!url) return tarnell::Failed("a feed without its url");
    FeedMemo memo;
    memo.etag = (*f)["etag"].value_or(std::string());
    memo.lastModified = (*f)["last_modified"].value_or(std::string());
    memo.fetchedAt = (*f)["fetched"].value_or(int64_t{0});
    memo.retryAfter = (*f)["retry_after"].value_or(int64_t{0});
    if (const toml::array* items = (*f)["item"].as_array())
      for (const toml::node& i : *items)
        if (const toml::table* t = i.as_table()) memo.items.push_back(ItemOf(*t));
    // If a url appears twice, the later entry replaces the earlier one whole; their items are not
    // merged.
    state[*url] = std::move(memo);
  }
  return state;
}

}  // namespace quillan
