#include "fetch/article_writer.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "fetch/cp437_text.h"
#include "fetch/feed_links.h"

namespace quillan {
namespace {

bool EndsInColon(std::string_view s) {
  return !s.empty() && s.back() == ':';
}

// A feed's or an author's name as the source line gives it: code page 437,
// one line, nothing at its ends that a heading or a list would take.
std::string SourceName(std::string_view utf8) {
  std::string s = SafeAt(CollapseBlanks(Utf8ToCp437(utf8)));
  while (!s.empty() && (s.back() == ':' || s.back() == ' ' || s.back() == '-')) s.pop_back();
  size_t start = s.find_first_not_of(" -");
  return start == std::string::npos ? "" : s.substr(start);
}

// At most max characters, cut at a word with "..." when it must be.
std::string Fit(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  if (max < 4) return "";
  size_t blank = s.find_last_of(' ', max - 3);
  std::string cut = s.substr(0, blank != std::string::npos && blank > 0 ? blank : max - 3);
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '-' || cut.back() == ','))
    cut.pop_back();
  return cut + "...";
}

// "Audio (audio/mpeg, 47:12)" before an enclosure's link.
std::string EnclosureLabel(const Enclosure& e) {
  constexpr size_t kTypeMax = 40;
  std::string type = Fit(SafeAt(CollapseBlanks(Utf8ToCp437(e.type))), kTypeMax);
  std::string kind = "File";
  if (type.rfind("audio/", 0) == 0) kind = "Audio";
  if (type.rfind("video/", 0) == 0) kind = "Video";
  if (type.rfind("image/", 0) == 0) kind = "Image";
  std::string about = type;
  if (!e.duration.empty()) about += (about.empty() ? "" : ", ") + Fit(e.duration, 12);
  return kind + (about.empty() ? "" : " (" + about + ")");
}

}  // namespace

std::string DateText(int64_t when) {
  auto t = static_cast<time_t>(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%e %b %Y %H:%M", &tm);
  std::string s = text;
  // %e pads a day below 10 with a blank, which is dropped here.
  return s.substr(s.find_first_not_of(' '));
}

std::string SourceLine(std::string_view feed, std::string_view author, std::optional<int64_t> date,
                       size_t width) {
  std::string name = SourceName(feed);
  std::string by = SourceName(author);
  std::string when = date ? DateText(*date) : "";
  size_t room = width;
  if (!when.empty()) room = width > when.size() + 3 ? width - when.size() - 3 : 0;
  if (by.empty() || name.empty()) {
    name = Fit(name, room);
    by = Fit(by, room);
  } else if (name.size() + 3 + by.size() > room) {
    // The feed's name, which tells the papers of a section apart, keeps at
    // least two thirds of the room; the author has the rest.
    size_t nameRoom = room > by.size() + 3 ? room - by.size() - 3 : 0;
    name = Fit(name, std::max(nameRoom, room * 2 / 3));
    by = Fit(by, room > name.size() + 3 ? room - name.size() - 3 : 0);
  }
  std::string line;
  for (const std::string* part : {&name, &by, &when}) {
    if (part->empty()) continue;
    if (!line.empty()) line += " - ";
    line += *part;
  }
  return line;
}

std::vector<std::string> LinkLines(std::string_view label, std::string_view link, size_t width) {
  std::string url = SafeAtInLink(PrintableLink(link));
  // A link ending in a colon keeps it as %3A, the same URL: no line of the
  // text may end in a colon, which the door could read as a heading.
  if (EndsInColon(url)) url.replace(url.size() - 1, 1, "%3A");
  std::vector<std::string> lines;
  if (url.empty()) return lines;
  // A label goes before a link that fits beside it, else on a line of its
  // own, so that the link starts a line and is read (and copied) whole.
  std::string head;
  if (!label.empty() && label.size() + 2 + url.size() <= width)
    head = std::string(label) + ": ";
  else if (!label.empty())
    lines.emplace_back(label);
  for (size_t at = 0; at < url.size();) {
    size_t room = std::max<size_t>(width - head.size(), 3);
    size_t n = std::min(room, url.size() - at);
    size_t end = n;
    // A line that would end in a colon ends before it instead, or, in a run
    // of colons longer than a line, with the last one as %3A.
    while (end > 0 && url[at + end - 1] == ':') --end;
    std::string part;
    if (end > 0) {
      part = url.substr(at, end);
      at += end;
    } else {
      n = std::min(room - 2, n);
      part = url.substr(at, n - 1) + "%3A";
      at += n;
    }
    lines.push_back(head + part);
    head.clear();
  }
  return lines;
}

std::vector<std::string> SourceLines(const FeedItem& item, size_t width) {
  std::vector<std::string> lines;
  std::string source = SourceLine(item.feed, item.author, item.date, width);
  if (!source.empty()) lines.push_back(std::move(source));
  auto add = [&](std::string_view label, std::string_view link) {
    for (std::string& l : LinkLines(label, link, width)) lines.push_back(std::move(l));
  };
  add("", item.link);
  if (!item.comments.empty() && item.comments != item.link) add("Comments", item.comments);
  for (const Enclosure& e : item.enclosures) add(EnclosureLabel(e), e.url);
  return lines;
}

std::string WriteSection(const std::vector<FeedItem>& items, size_t width) {
  std::string out;
  std::set<std::string> used;
  for (const FeedItem& item : items) {
    std::string heading = MakeHeading(item.title, item.text);
    const std::string first = heading;
    for (int n = 2; used.count(heading); ++n) heading = NumberedHeading(first, n);
    used.insert(heading);
    out += "   \r\n" + heading + "\r\n";
    for (const std::string& line : WrapText(SafeAt(Utf8ToCp437(item.text)), width))
      out += line + "\r\n";
    std::vector<std::string> source = SourceLines(item, width);
    if (!source.empty()) out += "\r\n";
    for (const std::string& line : source) out += line + "\r\n";
  }
  return out;
}

}  // namespace quillan
