// toml++ reads the TOML and knows where each key and value stood; this file
// only checks what the door means by them. A TOML syntax error stops toml++
// at once, so it is the one line reported then; otherwise every table and
// key is looked at and every mistake reported, in the order of the file.
#include "fetch/feed_list.h"

#include <strings.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "app/topics.h"

namespace quillan {
namespace {

// Gathers mistakes in whatever order the checks come upon them, each with its line number, and
// puts them in file order at the end. The checks need not stop at the first one.
struct Problems {
  std::string file;
  std::vector<std::pair<size_t, std::string>> lines;  // line, what
  void Add(const toml::source_region& where, std::string what) {
    lines.emplace_back(where.begin.line, std::move(what));
  }
  std::vector<std::string> Sorted() {
    // Keys within a table are visited by name, not by line, so sorting is needed here. Being
    // stable, it keeps mistakes on the same line in the order they were added.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [line, what] : lines)
      out.push_back(file + " line " + std::to_string(line) + ": " + what);
    return out;
  }
};

// In quotes, a control character written as \0 or \xNN so that the line
// shows it (a NUL would end the line where it stands).
std::string Quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b == 0) {
      out += "\\0";
    } else if (b < 0x20 || b == 0x7F) {
      // Each half of the byte picks one digit: 0x1B gives 1 and 11, written \x1B. Bytes from 0x80
      // up go through the other branch unchanged, so UTF-8 text stays legible.
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A whole number in a range, or the problem with the value.
bool WholeNumber(const toml::node& v, int64_t low, int64_t high, int64_t& out) {
  // as_integer gives null for any other type, so 2.0 and "2" are refused as well. The range is
  // checked on the full 64 bits, which makes the callers' narrowing casts lossless, and out is
  // left alone on failure.
  const auto* n = v.as_integer();
  if (!n || n->get() < low || n->get() > high) return false;
  out = n->get();
  return true;
}

// Takes a list of strings or a single bare string, which counts as a list of one. Each bad item is
// reported at its own place and the rest are still checked.
void ReadFeeds(const toml::node& v, const std::string& where, SectionFeeds& s, Problems& p) {
  auto add = [&](const toml::node& item) {
    const auto* str = item.as_string();
    if (!str) {
      p.Add(item.source(), "feeds in " + where + " must be addresses in quotes");
      return;
    }
    std::string feed = str->get();
    if (auto checked = CheckFeedAddress(feed); !checked)
      p.Add(item.source(), "feed " + Quoted(feed) + " in " + where + ": " + checked.error());
    else
      s.feeds.push_back(feed);
  };
  if (const auto* list = v.as_array()) {
    if (list->empty()) p.Add(v.source(), where + " has an empty list of feeds");
    for (const toml::node& item : *list) add(item);
  } else {
    add(v);
  }
}

// Fills s from one table. A key that is absent leaves the default of SectionFeeds in place, and a
// wrong value is reported without stopping the loop. The header's position serves for the one
// mistake that has no key or value to point to, missing feeds.
void ReadSection(const toml::table& t, const std::string& where, SectionFeeds& s, Problems& p,
                 const toml::source_region& header) {
  bool hasFeeds = false;
  for (auto&& [key, value] : t) {
    std::string_view k = key.str();
    int64_t n = 0;
    if (k == "feeds") {
      // Set before the value is looked at, so that a faulty or empty list is not reported a second
      // time as missing.
      hasFeeds = true;
      ReadFeeds(value, where, s, p);
    } else if (k == "articles") {
      if (WholeNumber(value, 1, kMaxArticles, n))
        s.articles = static_cast<size_t>(n);
      else
        p.Add(value.source(), "articles in " + where + " must be a whole number from 1 to " +
                                  std::to_string(kMaxArticles));
    } else if (k == "max_age_days") {
      if (WholeNumber(value, 0, kMaxAgeDaysLimit, n))
        s.maxAgeDays = static_cast<int>(n);
      else
        p.Add(value.source(), "max_age_days in " + where +
                                  " must be a whole number of days from 0 (no limit) to " +
                                  std::to_string(kMaxAgeDaysLimit));
    } else if (k == "full_text") {
      if (const auto* b = value.as_boolean())
        s.fullText = b->get();
      else
        p.Add(value.source(), "full_text in " + where + " must be true or false");
    } else {
      p.Add(key.source(), "unknown key " + Quoted(k) + " in " + where +
                              " (the keys are feeds, articles, max_age_days and full_text)");
    }
  }
  if (!hasFeeds) p.Add(header, where + " has no feeds");
}

}  // namespace

int SectionNumber(std::string_view name) {
  // The limit of two digits keeps stoi within range, and the test for an empty name is needed
  // because all_of is true of an empty range. "09" means 9, while "0" and numbers above kSections
  // give 0 without being tried as names.
  if (!name.empty() && name.size() <= 2 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    int n = std::stoi(std::string(name));
    return n >= 1 && n <= TopicTable::kSections ? n : 0;
  }
  // Sections count from 1, and so does the index into files. The stem is the file name up to its
  // first dot.
  for (int n = 1; n <= TopicTable::kSections; ++n) {
    std::string_view file = TopicTable::files[static_cast<size_t>(n)];
    std::string_view stem = file.substr(0, file.find('.'));
    // The sizes must be equal because strncasecmp compares just the stem's length: without that, a
    // longer name beginning with a stem would pass for it.
    if (name.size() == stem.size() && strncasecmp(name.data(), stem.data(), stem.size()) == 0)
      return n;
  }
  return 0;
}

// Sorts an address into web URL, file URL or plain path and returns an empty result for one that
// is acceptable. The character checks come first and hold for all three kinds; they run from the
// specific to the general, so that a NUL or a tab gets its own message rather than the one for
// control characters.
tarnell::Result<> CheckFeedAddress(std::string_view feed) {
  if (feed.empty()) return tarnell::Failed("an empty address");
  if (feed.find('\0') != std::string_view::npos)
    return tarnell::Failed("an address holds no NUL (\\0 at character " +
                           std::to_string(feed.find('\0') + 1) + ")");
  if (feed.find_first_of("\r\n\t") != std::string_view::npos)
    return tarnell::Failed("an address holds no line break or tab");
  // Positions in the message count bytes from 1.
  for (size_t i = 0; i < feed.size(); ++i)
    if (static_cast<unsigned char>(feed[i]) < 0x20 || feed[i] == 0x7F)
      return tarnell::Failed("an address holds no control character (at character " +
                             std::to_string(i + 1) + ")");
  // A scheme: letters, digits, + - . after a letter, then ":".
  size_t colon = feed.find(':');
  bool scheme =
      colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(feed[0])) &&
      std::all_of(feed.begin(), feed.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  // Without a scheme it is a path (which may hold a colon further on).
  if (!scheme) return {};
  std::string name(feed.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "http" || name == "https") {
    if (feed.compare(colon, 3, "://") != 0)
      return tarnell::Failed("a URL is written " + name + "://host/path");
    std::string_view rest = feed.substr(colon + 3);
    size_t hostEnd = rest.find_first_of("/?#");
    if (rest.substr(0, hostEnd).empty()) return tarnell::Failed("the URL names no host");
    // Blanks are refused in web URLs alone; a plain path or a file URL may hold them.
    if (feed.find(' ') != std::string_view::npos)
      return tarnell::Failed("a URL holds no blank (write %20)");
    return {};
  }
  if (name == "file") {
    if (feed.compare(colon, 3, "://") != 0 || feed.size() <= colon + 3 ||
        (feed[colon + 3] != '/' && feed.compare(colon + 3, 10, "localhost/") != 0))
      return tarnell::Failed("a file URL names a path on this machine: file:///path");
    return {};
  }
  return tarnell::Failed("the scheme " + Quoted(name) + " is not http, https or file");
}

FeedLocation LocateFeed(std::string_view feed, const std::string& doorDir) {
  if (strncasecmp(feed.data(), "http://", 7) == 0 || strncasecmp(feed.data(), "https://", 8) == 0)
    return {false, std::string(feed)};
  std::string path;
  if (strncasecmp(feed.data(), "file://", 7) == 0) {
    std::string_view rest = feed.substr(7);
    if (rest.rfind("localhost", 0) == 0) rest.remove_prefix(9);
    // %XX escapes are the bytes they stand for.
    for (size_t i = 0; i < rest.size(); ++i) {
      // Both digits must lie within the string and be hexadecimal, which also keeps stoi from
      // throwing. "%20" becomes the byte 32, a blank; a '%' that starts no such escape is kept as
      // it is.
      if (rest[i] == '%' && i + 2 < rest.size() &&
          std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
        path += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
      } else {
        path += rest[i];
      }
    }
    return {true, path};
  }
  path = feed;
  // In a plain path a '%' has no special meaning and is not decoded. The directory is put in front
  // as it stands, with no separator added.
  if (path[0] != '/') path = doorDir + path;
  return {true, path};
}

// Runs in three stages: parse the text, put the top-level entries in file order, then check each
// one and collect its section. The result never holds both sections and errors; an empty text
// gives neither.
FeedList ParseFeedList(std::string_view text, const std::string& fileName) {
  FeedList list;
  Problems p{fileName, {}};
  toml::table root;
  try {
    root = toml::parse(text, fileName);
  } catch (const toml::parse_error& e) {
    list.errors.push_back(fileName + " line " + std::to_string(e.source().begin.line) + ": " +
                          std::string(e.description()));
    return list;
  }
  // toml++ keeps a table's keys sorted by name; the checks go in the order
  // of the file, so that "given first" names the first.
  struct Entry {
    size_t line;
    std::string name;
    // This pointer and the next point into root, which outlives the entries.
    const toml::source_region* at;
    const toml::node* value;
  };
  std::vector<Entry> entries;
  for (auto&& [key, value] : root)
    entries.push_back({key.source().begin.line, std::string(key.str()), &key.source(), &value});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.line < b.line; });
  std::map<int, size_t> firstLine;  // section -> the line of its table
  std::vector<std::pair<size_t, SectionFeeds>> found;
  for (const Entry& e : entries) {
    std::string where = "[" + e.name + "]";
    const auto* table = e.value->as_table();
    if (!table) {
      p.Add(*e.at, Quoted(e.name) +
                       " is not a section's table: a section is a table such as [NEWS] with its "
                       "feeds");
      continue;
    }
    int n = SectionNumber(e.name);
    if (n == 0) {
      p.Add(*e.at, "no section is named " + where +
                       ": a table is named by a section's file without .LGR (ADVERTIS ... BONUS) "
                       "or by its number, 1 to 18");
      continue;
    }
    // TOML refuses the same key twice, but [NEWS] and [news], or [9] and [09], are different keys
    // that mean one section, so the comparison is by number.
    if (auto it = firstLine.find(n); it != firstLine.end()) {
      p.Add(*e.at, where + " is section " + std::to_string(n) + " again, given first on line " +
                       std::to_string(it->second));
      continue;
    }
    // Recorded before the contents are checked, so a later table for the same section is reported
    // even when this one has mistakes.
    firstLine[n] = e.line;
    SectionFeeds s;
    s.section = n;
    ReadSection(*table, where, s, p, *e.at);
    found.emplace_back(e.line, std::move(s));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [line, s] : found) list.sections.push_back(std::move(s));
  list.errors = p.Sorted();
  // All or nothing: one mistake in one table empties the whole list, so a caller must look at
  // errors before taking an empty list to mean that no sections are wanted.
  if (!list.errors.empty()) list.sections.clear();
  return list;
}

}  // namespace quillan
