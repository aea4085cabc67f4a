// UTF-8 one code point at a time: the bytes of a code point, and the code
// point at a place in a text, with the rules that keep a hostile or broken
// text from passing as another (no over-long forms, no surrogates, nothing
// past U+10FFFF).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnell {

// Appends the one to four bytes of `c`.
void AppendUtf8(char32_t c, std::string& out);
// The code point at text[i], with i moved past it; nullopt for a sequence
// that is cut short, over-long, a surrogate or past U+10FFFF, with i moved
// past its first byte only, so a scan goes on at the next byte.
std::optional<char32_t> NextUtf8(std::string_view text, size_t& i);

}  // namespace tarnell
