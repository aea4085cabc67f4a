/*
 * Turns the memory of past fetches into TOML text and back. StateText writes one feed table per
 * URL with its items nested in it, and ParseState reads that shape into the same map, so a key
 * renamed on one side must be renamed on the other. Neither touches a file: the caller reads and
 * writes the text.
 */
#include "fetch/feed_state.h"

#include <toml++/toml.h>
#include <sstream>

namespace quillan {

std::string StateText(const FeedState& state) {
  toml::array feeds;
  for (const auto& [url, memo] : state) {
    toml::array items;
    for (const FeedItem& item : memo.items) {
      toml::table t{{"title", item.title}, {"text", item.text}, {"link", item.link}};
      // An undated item gets no date key at all, which ParseState reads back as an empty optional.
      if (item.date) t.insert("date", *item.date);
      items.push_back(std::move(t));
    }
    toml::table f{{"url", url}, {"etag", memo.etag}, {"last_modified", memo.lastModified}};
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

std::optional<FeedState> ParseState(std::string_view text, std::string& error) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    error = "line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return std::nullopt;
  }
  FeedState state;
  const toml::array* feeds = root["feed"].as_array();
  // Text with no feed array, empty text included, is a good state that holds nothing.
  if (!feeds) return state;
  for (const toml::node& node : *feeds) {
    const toml::table* f = node.as_table();
    std::optional<std::string> url = f ? (*f)["url"].value<std::string>() : std::nullopt;
    if (!url) {
      error = "a feed without its url";
      return std::nullopt;
    }
    FeedMemo memo;
    memo.etag = (*f)["etag"].value_or(std::string());
    memo.lastModified = (*f)["last_modified"].value_or(std::string());
    if (const toml::array* items = (*f)["item"].as_array()) {
      for (const toml::node& i : *items) {
        const toml::table* t = i.as_table();
        // A stray value among the items is only skipped, while a feed without a url refuses the
        // whole text.
        if (!t) continue;
        FeedItem item;
        item.title = (*t)["title"].value_or(std::string());
        item.text = (*t)["text"].value_or(std::string());
        item.link = (*t)["link"].value_or(std::string());
        item.date = (*t)["date"].value<int64_t>();
        memo.items.push_back(std::move(item));
      }
    }
    // Should a url stand twice, the later table replaces the earlier.
    state[*url] = std::move(memo);
  }
  return state;
}

}  // namespace quillan
