// An article's text as the lines of a section file. Words are wrapped to
// the width; a list item's lines after its first are indented by two; a
// dash standing alone between words (an em-dash, spelt "-") goes along with
// the word before it, so that it never starts a line and reads as a list
// item; a line of a <pre> block (a line starting with a blank) is kept as
// it stands, cut at the width. The first line is the one the door reads as
// a heading when it ends in its only colon, right after the heading: that
// line's last word moves on to the next line, or its colon becomes a full
// stop. No other line is changed for its colons.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillan {

// Code page 437 text (paragraphs apart by "\n\n", lines by "\n", "- " list
// items, " " before each line of a <pre>) as lines of at most `width`;
// paragraphs apart by an empty line.
std::vector<std::string> WrapText(std::string_view cp437, size_t width);

}  // namespace quillan
