// Code page 437, the character set of the local screen's cells, as Unicode:
// what each cell's character looks like on a modern terminal. The control
// codes 00-1F and 7F have their glyphs here (smileys, arrows, the house), as
// the PC's video hardware shows them; 00 and FF show as blanks.
#pragma once

#include <cstdint>

namespace tarnell {

char32_t Cp437ToUnicode(uint8_t ch);
// The printable ASCII character that looks most like it (ASCII is itself).
char Cp437ToAscii(uint8_t ch);
// The code page 437 byte that shows as `u`, for a key typed on a Unicode
// terminal: ASCII is itself, other characters are looked up among 80-FF;
// -1 when code page 437 has no such character.
int UnicodeToCp437(char32_t u);

}  // namespace tarnell
