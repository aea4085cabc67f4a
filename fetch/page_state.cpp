/*
 * Turns page memos into TOML tables and back, so both functions must agree on the key names.
 * Quoting and escaping are left to toml++, and a field missing on reading becomes an empty string.
 */
#include "fetch/page_state.h"

#include <toml++/toml.h>
#include <sstream>

namespace quillan {

std::string PageStateText(const PageState& pages) {
  if (pages.empty()) return "";
  toml::array list;
  for (const auto& [url, memo] : pages)
    list.push_back(toml::table{{"url", url},
                               {"etag", memo.etag},
                               {"last_modified", memo.lastModified},
                               {"text", memo.text}});
  toml::table root;
  root.insert("page", std::move(list));
  std::ostringstream out;
  out << "\n# The stories of full-text sections, each as its page gave it last.\n\n"
      << root << "\n";
  return out.str();
}

PageState ParsePageState(std::string_view text) {
  PageState pages;
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return pages;
  }
  const toml::array* list = root["page"].as_array();
  if (!list) return pages;
  for (const toml::node& node : *list) {
    const toml::table* t = node.as_table();
    // A url that is not a string, such as url = 5, counts as missing too.
    std::optional<std::string> url = t ? (*t)["url"].value<std::string>() : std::nullopt;
    if (!url) continue;
    // When a url is listed twice the later table wins, as all three fields are overwritten.
    PageMemo& memo = pages[*url];
    memo.etag = (*t)["etag"].value_or(std::string());
    memo.lastModified = (*t)["last_modified"].value_or(std::string());
    memo.text = (*t)["text"].value_or(std::string());
  }
  return pages;
}

}  // namespace quillan
