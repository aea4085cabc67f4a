#include "fetch/text_wrap.h"

namespace quillan {
namespace {

// The door's own rule (app/section_index.h, which quillan-fetch does not
// link): a line that ends in its only colon.
bool IsHeadingForm(std::string_view line) {
  return !line.empty() && line.back() == ':' && line.find(':') == line.size() - 1;
}

std::vector<std::string_view> Split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// The words of a line; a lone "-" is one word with the word before it.
std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  for (std::string_view w : Split(s, ' ')) {
    if (w.empty()) continue;
    if (w == "-" && !words.empty())
      words.back() += " -";
    else
      words.emplace_back(w);
  }
  return words;
}

struct Wrapped {
  std::vector<std::string> lines;
  bool guard = false;  // the next line made is the article's first
};

// One line of text (a paragraph's line, or a list item) wrapped.
void WrapLine(std::string_view line, size_t width, Wrapped& out) {
  bool item = line.substr(0, 2) == "- ";
  std::string indent = item ? "  " : "";
  std::vector<std::string> words = Words(item ? line.substr(2) : line);
  std::string cur = item ? "- " : "";
  size_t curWords = 0;
  auto finish = [&] {
    out.lines.push_back(cur);
    out.guard = false;
    cur = indent;
    curWords = 0;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    size_t need = cur.size() + (curWords ? 1 : 0) + w.size();
    if (need > width && curWords > 0) {
      // The first line would read as a heading: its last word goes on.
      if (out.guard && IsHeadingForm(cur) && curWords > 1) {
        size_t blank = cur.find_last_of(' ');
        std::string moved = cur.substr(blank + 1);
        cur.resize(blank);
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
}

}  // namespace

std::vector<std::string> WrapText(std::string_view text, size_t width) {
  Wrapped out;
  out.guard = true;
  bool gap = false;  // an empty line is due before the next text
  for (std::string_view line : Split(text, '\n')) {
    if (line.empty()) {
      gap = !out.lines.empty();
      continue;
    }
    bool pre = line.front() == ' ';
    if (!pre && line.find_first_not_of(' ') == std::string_view::npos) continue;
    if (gap) out.lines.emplace_back();
    gap = false;
    if (pre) {
      // As it stands, cut at the width; an empty line of it stays.
      out.lines.emplace_back(line.substr(1, width));
      out.guard = false;
    } else {
      WrapLine(line, width, out);
    }
  }
  // The first line still in heading form (a word alone, a paragraph's last
  // line, a line of a <pre>): its colon becomes a full stop.
  if (!out.lines.empty() && IsHeadingForm(out.lines.front())) {
    std::string& first = out.lines.front();
    while (!first.empty() && first.back() == ':') first.pop_back();
    first += '.';
  }
  while (!out.lines.empty() && out.lines.back().empty()) out.lines.pop_back();
  return out.lines;
}

}  // namespace quillan
