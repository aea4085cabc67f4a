// A section file made of feed items, in the layout the door indexes: each
// article is a line of three blanks, its heading (fetch/heading.h; unique
// in the file), its text wrapped to the width (fetch/text_wrap.h), and
// after an empty line where it came from: the feed's name, the author and
// the date on one line, then the link, the comments link and each
// enclosure, a line each; a link is never cut, one longer than the width
// goes on in the next lines with nothing added. Code page 437, CR LF after
// every line.
//
// Every "@" is written to show as "@" (fetch/at_sign.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/at_sign.h"
#include "fetch/feed_parser.h"
#include "fetch/heading.h"
#include "fetch/text_wrap.h"

namespace quillan {

constexpr size_t kArticleWidth = 72;  // sections 1-16: the reader indents by 7
constexpr size_t kPageWidth = 78;     // sections 17 and 18, shown whole

// "3 Jun 2024 14:05": a time (seconds since the epoch) in local time, as
// the source line gives it.
std::string DateText(int64_t when);
// "Harbour Gazette - A. Writer - 3 Jun 2024 14:05": the feed's name, the
// author (UTF-8) and the date in local time, those there are; the names cut
// at a word with "..." where the line would pass the width; "" for none.
std::string SourceLine(std::string_view feed, std::string_view author, std::optional<int64_t> date,
                       size_t width);
// A link as lines of at most `width`: never cut, a long one goes on at the
// start of the next lines with nothing added, and no line ends in a colon.
// A label ("Comments", or "" for the item's own link) stands before it as
// "Comments: LINK" where both fit one line, else on the line above it.
std::vector<std::string> LinkLines(std::string_view label, std::string_view link, size_t width);
// Every line of where an item came from: the source line, the link, the
// comments link, "Audio (audio/mpeg, 47:12): LINK" for each enclosure.
std::vector<std::string> SourceLines(const FeedItem& item, size_t width);
// The section file's bytes.
std::string WriteSection(const std::vector<FeedItem>& items, size_t width);

}  // namespace quillan
