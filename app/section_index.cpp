#include "app/section_index.h"

namespace quillan {
namespace {

constexpr std::string_view kArmingLine = "   ";
// With the seven-blank indent, 33 - L/2 blanks put the middle of a heading of
// L characters on column 40.
constexpr int kCentreColumn = 33;

}  // namespace

bool IsHeadingForm(std::string_view line) {
  return !line.empty() && line.back() == ':' && line.find(':') == line.size() - 1;
}

std::vector<IndexedHeading> IndexHeadingLines(tarnell::TextFile& file) {
  std::vector<IndexedHeading> headings;
  bool armed = false;
  for (size_t number = 1; !file.Eof(); ++number) {
    std::string line = file.ReadLine(kSectionLineMax);
    if (armed && !line.empty()) {
      if (!IsHeadingForm(line))
        armed = false;
      else
        headings.push_back({line, number});
    }
    if (line == kArmingLine) armed = true;
  }
  return headings;
}

std::vector<std::string> IndexHeadings(tarnell::TextFile& file) {
  std::vector<std::string> headings;
  for (IndexedHeading& h : IndexHeadingLines(file)) {
    if (headings.size() == kMaxHeadings) break;
    headings.push_back(std::move(h.text));
  }
  return headings;
}

std::string CentredHeading(std::string_view heading) {
  std::string_view text = heading.substr(0, heading.empty() ? 0 : heading.size() - 1);
  int blanks = kCentreColumn - static_cast<int>(text.size() / 2);
  // The line is kept whole however long the heading is: cut to a screen
  // width it would lose the closing codes and show them as text.
  return "@0B@" + std::string(static_cast<size_t>(blanks > 0 ? blanks : 0), ' ') +
         std::string(text) + "@0E@@N";
}

std::vector<std::string> ExtractArticle(tarnell::TextFile& file,
                                        const std::vector<std::string>& headings, size_t number) {
  std::vector<std::string> lines;
  if (number < 1 || number > headings.size()) return lines;
  const std::string& heading = headings[number - 1];
  bool found = false;
  while (!found && !file.Eof()) found = file.ReadLine(kSectionLineMax) == heading;
  if (!found) return lines;
  lines.push_back(std::string(kArticleIndent) + CentredHeading(heading));
  const std::string* next = number < headings.size() ? &headings[number] : nullptr;
  while (!file.Eof()) {
    std::string line = file.ReadLine(kSectionLineMax);
    if (next && line == *next) break;
    lines.push_back(std::string(kArticleIndent) + line);
  }
  return lines;
}

}  // namespace quillan
