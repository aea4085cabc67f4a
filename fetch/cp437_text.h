// Feed text (UTF-8) as the caller's terminal shows it: code page 437. What
// the code page has is taken as it is; what it lacks is transliterated (curly
// quotes to straight ones, dashes to "-", the ellipsis to "...", a letter
// with a mark the code page lacks to its base letter, a few symbols to their
// usual ASCII spelling); what has no spelling at all (emoji, other scripts)
// is left out rather than shown as a row of "?", and the text around it
// mended (fetch/left_out.h). Control characters go
// too, except the line feed, which carries the text's paragraphs.
#pragma once

#include <string>
#include <string_view>

namespace quillan {

// UTF-8 to code page 437 bytes, never a byte below 0x20 other than "\n",
// never 0x7F or 0xFF (the blank that is no blank). Malformed UTF-8 bytes
// are left out.
std::string Utf8ToCp437(std::string_view utf8);
// Code page 437 text in capitals: a-z, and the accented small letters whose
// capitals the code page has (e with acute, u and o with diaeresis ...);
// the others become their base letter in capitals, sharp s becomes "SS".
std::string UpperCp437(std::string_view cp437);
// Every run of blanks and line ends as one blank, none at either end.
std::string CollapseBlanks(std::string_view s);

}  // namespace quillan
