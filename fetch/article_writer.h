// A section file made of feed items, in the layout the door indexes: each
// article is a line of three blanks, its heading (capitals, no colon but
// the one at its end, at most 60 characters, unique in the file), its text
// wrapped to the width, and after an empty line where it came from: the
// feed's name, the author and the date on one line, then the link, the
// comments link and each enclosure, a line each; a link is never cut, one
// longer than the width goes on in the next lines with nothing added.
// Code page 437, CR LF after every line.
//
// The door shows the article list as plain text but the articles through
// the @-code interpreter and the macros (sections 17 and 18 through the
// macros alone), so an "@" is written only where it reads as "@" in all of
// them: never followed by a digit (a colour code), one of the code letters
// N S C D B F V, or a word in capitals closed by another "@" (a macro such as
// @USER@). Where a feed has one, the word after it goes to small letters
// ("@NASA" is written "@nasa", e-mail and handles read the same) and a digit
// gets a blank before it; in a link the "@" is written %40, which is the
// same address. No text line ends in a colon (it would read as a heading):
// the word before such a line's end moves to the next line, and a colon
// that ends a paragraph becomes a full stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/feed_parser.h"

namespace quillan {

constexpr size_t kHeadingMax = 60;    // the colon included
constexpr size_t kArticleWidth = 72;  // sections 1-16: the reader indents by 7
constexpr size_t kPageWidth = 78;     // sections 17 and 18, shown whole

// Code page 437 text with every "@" written so that it shows as "@".
std::string SafeAt(std::string_view cp437);
// The same for a link, by percent-encoding.
std::string SafeAtInLink(std::string_view link);
// The heading (colon included) for an item's title (UTF-8); an empty
// title takes the first words of the text.
std::string MakeHeading(std::string_view title, std::string_view text);
// Code page 437 text (paragraphs apart by "\n\n", lines by "\n", "- " list
// items) as lines of at most `width`; paragraphs apart by an empty line.
std::vector<std::string> WrapText(std::string_view cp437, size_t width);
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
