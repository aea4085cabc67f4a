// The article index of a section file and the cutting out of one article.
// A section file holds its articles one after another; an article starts at
// its heading, a line that ends in its only colon and comes right after a
// line of exactly three blanks (or right after another heading). Both
// routines read lines of at most 80 characters from a TextFile and do no
// other I/O, so they can be tested and fuzzed on bytes alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "door/text_file.h"

namespace quillan {

// The reader takes this much of a line; the rest of a longer line is skipped.
constexpr size_t kSectionLineMax = 80;
// What the list shows of a heading: its text without the colon, cut so that
// "    [NN] " and the text fit one 79-column row.
constexpr size_t kListedHeadingMax = 70;
// The article prompt takes two characters, so 99 is the highest article
// number a caller can give.
constexpr size_t kMaxHeadings = 99;
// Every article line is shown indented by this many blanks.
constexpr std::string_view kArticleIndent = "       ";

// Not empty, ends in a colon and holds no other colon.
bool IsHeadingForm(std::string_view line);
// The headings of the file in order, as found (colon included), at most
// kMaxHeadings; reads the file to its end. A line of exactly three blanks
// arms the recognition; while armed, a line in heading form is a heading and
// any other non-empty line disarms; an empty line changes nothing.
std::vector<std::string> IndexHeadings(tarnell::TextFile& file);
// A heading and the line (1-based) it stands on.
struct IndexedHeading {
  std::string text;
  size_t line;
};
// Every heading IndexHeadings finds, without its limit, with its line.
std::vector<IndexedHeading> IndexHeadingLines(tarnell::TextFile& file);
// The heading as the article shows it: light cyan, centred on an 80-column
// screen once the indent is added, the colon removed, an empty line after.
std::string CentredHeading(std::string_view heading);
// The lines of article `number` (1-based) of the index, read from the file
// from where it stands (its start): from the first line equal to the heading
// up to the line before the next article's heading, or to the end of the
// file; each line indented, the heading centred. Empty when the heading is
// not found again.
std::vector<std::string> ExtractArticle(tarnell::TextFile& file,
                                        const std::vector<std::string>& headings, size_t number);

}  // namespace quillan
