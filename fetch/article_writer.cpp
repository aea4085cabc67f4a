#include "fetch/article_writer.h"

#include <ctime>
#include <set>

#include "fetch/cp437_text.h"

namespace quillan {
namespace {

std::string CollapseBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool EndsInColon(std::string_view s) {
  return !s.empty() && s.back() == ':';
}

std::string DateText(int64_t when) {
  auto t = static_cast<time_t>(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%e %b %Y %H:%M", &tm);
  std::string s = text;
  return s.substr(s.find_first_not_of(' '));
}

}  // namespace

std::string SourceLine(std::string_view link, std::optional<int64_t> date, size_t width) {
  std::string when = date ? DateText(*date) : "";
  std::string url = SafeAtInLink(CollapseBlanks(Utf8ToCp437(link)));
  if (url.empty()) return when;
  std::string head = when.empty() ? "" : when + "  ";
  size_t room = width > head.size() + 3 ? width - head.size() : 3;
  if (url.size() > room) url = url.substr(0, room - 3) + "...";
  std::string line = head + url;
  // A line ending in a colon would be read as a heading; a link that fills
  // the width has no room for the slash that guards it, so it is cut.
  if (EndsInColon(line))
    line = line.size() < width ? line + '/' : line.substr(0, width - 3) + "...";
  return line;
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
    std::string source = SourceLine(item.link, item.date, width);
    if (!source.empty()) out += "\r\n" + source + "\r\n";
  }
  return out;
}

}  // namespace quillan
