// An article's heading as the door lists it: the item's title in capitals
// in code page 437, whole when it fits the list's 70 characters, else cut
// at a word and ending in "..." within them; then the colon that makes it
// a heading, the only colon in it. A colon of the title is kept in meaning:
// between two digits it becomes a full stop ("10:00" is "10.00"), elsewhere
// a blank and a dash ("LIVE: RESULTS" is "LIVE - RESULTS"). A title that
// keeps no letter or digit in code page 437 takes the first words of the
// text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/section_index.h"

namespace quillan {

constexpr size_t kHeadingMax = kListedHeadingMax + 1;  // the colon included

// The heading (colon included) for an item's title (UTF-8); an empty
// title takes the first words of the text.
std::string MakeHeading(std::string_view title, std::string_view text);
// The heading again as the n-th of that name in its section: " (n)" before
// its colon, its text cut to leave room.
std::string NumberedHeading(std::string_view heading, int n);

}  // namespace quillan
