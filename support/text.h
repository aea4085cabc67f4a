// Text and number routines: the exact texts the caller and sysop see, and
// their readers. Texts are byte strings (CP437).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnell {

// Decimal digits, "-" in front of a negative number, nothing else.
std::string NumberText(int64_t n);
// After leading blanks: an optional sign and decimal digits, or "$" and hex
// digits, running to the end; anything else (empty, trailing blanks, other
// characters, outside the signed 32-bit range) gives 0.
int32_t TextToNumber(std::string_view text);
// Whether TextToNumber would accept the text as a well-formed number.
bool IsWellFormedNumber(std::string_view text);
// Fill put in front until the length equals width; unchanged when longer.
std::string PadLeft(std::string_view text, char fill, int width);
// Fill appended until the length equals width; unchanged when longer.
std::string PadRight(std::string_view text, char fill, int width);
// One comma before the last three digits above 999, a second one before the
// next group above 999 999, never more; negatives get none; padded to width.
std::string NumberWithCommas(int64_t n, int width);
// Hex reader: "$" first is dropped; letters count from "A" = 10 without a
// validity test; 16-bit wrap.
uint16_t HexToNumber(std::string_view text);
// a-z to A-Z, every other byte unchanged.
std::string UpperCaseText(std::string_view text);
// Cuts text to at most max bytes.
inline std::string Cut(std::string_view text, size_t max) {
  return std::string(text.substr(0, max));
}

}  // namespace tarnell
