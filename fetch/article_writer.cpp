#include "fetch/article_writer.h"

#include <ctime>
#include <set>

#include "fetch/cp437_text.h"

namespace quillan {
namespace {

bool Upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool Digit(char c) {
  return c >= '0' && c <= '9';
}
bool CodeLetter(char c) {
  return c == 'N' || c == 'S' || c == 'C' || c == 'D' || c == 'B' || c == 'F' || c == 'V';
}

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

std::vector<std::string_view> Split(std::string_view s, std::string_view by) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + by.size());
  }
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  for (std::string_view w : Split(s, " "))
    if (!w.empty()) words.push_back(w);
  return words;
}

bool EndsInColon(std::string_view s) {
  return !s.empty() && s.back() == ':';
}

// One line of text (a paragraph's line, or a list item) wrapped.
void WrapLine(std::string_view line, size_t width, std::vector<std::string>& out) {
  bool item = line.substr(0, 2) == "- ";
  std::string first = item ? "- " : "";
  std::string indent = item ? "  " : "";
  std::vector<std::string_view> words = Words(item ? line.substr(2) : line);
  std::vector<std::string> lines;
  std::vector<size_t> wordCount;  // words on each line
  std::string cur = first;
  size_t curWords = 0;
  auto finish = [&] {
    lines.push_back(cur);
    wordCount.push_back(curWords);
    cur = indent;
    curWords = 0;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    size_t need = cur.size() + (curWords ? 1 : 0) + w.size();
    if (need > width && curWords > 0) {
      // A line that would end in a colon gives its last word to the next.
      if (EndsInColon(cur) && curWords > 1) {
        size_t blank = cur.find_last_of(' ');
        std::string moved = cur.substr(blank + 1);
        cur.resize(blank);
        --curWords;
        finish();
        cur += moved;
        curWords = 1;
        --i;  // w again, after the moved word
        continue;
      }
      finish();
    }
    // A word longer than a whole line is cut into lines.
    while (cur.size() + w.size() > width && curWords == 0 && cur.size() < width) {
      size_t room = width - cur.size();
      cur += w.substr(0, room);
      w.remove_prefix(room);
      curWords = 1;
      finish();
    }
    if (w.empty()) continue;
    if (curWords) cur += ' ';
    cur += w;
    ++curWords;
  }
  if (curWords) finish();
  for (std::string& l : lines) {
    // A colon still at a line's end (a paragraph's last word, or a word
    // alone on its line) becomes a full stop.
    if (EndsInColon(l)) {
      while (EndsInColon(l)) l.pop_back();
      l += '.';
    }
    out.push_back(std::move(l));
  }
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

std::string SafeAt(std::string_view in) {
  std::string s(in);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '@' || i + 1 >= s.size()) continue;
    char c = s[i + 1];
    if (Digit(c)) {
      s.insert(i + 1, 1, ' ');
      continue;
    }
    if (!Upper(c)) continue;
    size_t end = i + 1;
    while (end < s.size() && Upper(s[end])) ++end;
    bool macro = end < s.size() && s[end] == '@';
    if (!CodeLetter(c) && !macro) continue;
    for (size_t k = i + 1; k < s.size() && (Upper(s[k]) || (s[k] >= 'a' && s[k] <= 'z')); ++k)
      if (Upper(s[k])) s[k] = static_cast<char>(s[k] - 'A' + 'a');
  }
  return s;
}

std::string SafeAtInLink(std::string_view link) {
  std::string s;
  for (size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '@' && i + 1 < link.size() && (Upper(link[i + 1]) || Digit(link[i + 1])))
      s += "%40";
    else
      s += link[i];
  }
  return s;
}

std::vector<std::string> WrapText(std::string_view text, size_t width) {
  std::vector<std::string> out;
  for (std::string_view paragraph : Split(text, "\n\n")) {
    std::vector<std::string> lines;
    for (std::string_view line : Split(paragraph, "\n"))
      if (line.find_first_not_of(' ') != std::string_view::npos) WrapLine(line, width, lines);
    if (lines.empty()) continue;
    if (!out.empty()) out.emplace_back();
    for (std::string& l : lines) out.push_back(std::move(l));
  }
  return out;
}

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
