// A section file made of feed items, in the layout the door indexes: each
// article is a line of three blanks, its heading (fetch/heading.h; unique
// in the file), its text wrapped to the width (fetch/text_wrap.h), and
// after an empty line its source (the date, and the link cut to fit). Code
// page 437, CR LF after every line.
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

// "3 Jun 2024 14:05  LINK": the date in local time, the link cut to fit
// the width; either alone, or "" with neither.
std::string SourceLine(std::string_view link, std::optional<int64_t> date, size_t width);
// The section file's bytes.
std::string WriteSection(const std::vector<FeedItem>& items, size_t width);

}  // namespace quillan
