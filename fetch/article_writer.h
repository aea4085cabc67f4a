// A section file made of feed items, in the layout the door indexes: each
// article is a line of three blanks, its heading (fetch/heading.h; unique
// in the file), its text wrapped to the width (fetch/text_wrap.h), and
// after an empty line its source (the date, and the link cut to fit). Code
// page 437, CR LF after every line.
//
// The door shows the article list as plain text but the articles through
// the @-code interpreter and the macros (sections 17 and 18 through the
// macros alone), so an "@" is written only where it reads as "@" in all of
// them: never followed by a digit (a colour code), one of the code letters
// N S C D B F V, or a word in capitals closed by another "@" (a macro such as
// @USER@). Where a feed has one, the word after it goes to small letters
// ("@NASA" is written "@nasa", e-mail and handles read the same) and a digit
// gets a blank before it; in a link the "@" is written %40, which is the
// same address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/feed_parser.h"
#include "fetch/heading.h"
#include "fetch/text_wrap.h"

namespace quillan {

constexpr size_t kArticleWidth = 72;  // sections 1-16: the reader indents by 7
constexpr size_t kPageWidth = 78;     // sections 17 and 18, shown whole

// Code page 437 text with every "@" written so that it shows as "@".
std::string SafeAt(std::string_view cp437);
// The same for a link, by percent-encoding.
std::string SafeAtInLink(std::string_view link);
// "3 Jun 2024 14:05  LINK": the date in local time, the link cut to fit
// the width; either alone, or "" with neither.
std::string SourceLine(std::string_view link, std::optional<int64_t> date, size_t width);
// The section file's bytes.
std::string WriteSection(const std::vector<FeedItem>& items, size_t width);

}  // namespace quillan
