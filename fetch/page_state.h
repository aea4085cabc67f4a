// The part of the state file (QUILLAN.FEEDS.state, see feed_state.h) that
// full-text sections keep: for each story's page fetched, the ETag and
// Last-Modified its server gave and the story taken from it, so that the
// next run asks the page only conditionally and a "304 Not Modified" gives
// the same story again. A [[page]] table each, after the feeds' tables;
// the feeds' reader passes over them.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quillan {

struct PageMemo {
  std::string etag;
  std::string lastModified;
  std::string text;  // the story as plain text; "" when the page showed none
  bool operator==(const PageMemo&) const = default;
};
using PageState = std::map<std::string, PageMemo>;  // by the page's URL

// The [[page]] tables for the end of the state file; "" for no pages.
std::string PageStateText(const PageState& pages);
// The pages a state file's text keeps; a page without its url is passed
// over, and a text that is no TOML keeps none (the feeds' reader names it).
PageState ParsePageState(std::string_view text);

}  // namespace quillan
