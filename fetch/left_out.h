// What a text reads like once the characters with no code-page-437
// spelling are left out of it. The words of another script leave their
// blanks and punctuation behind ("the palace 🇯🇵." would read "the palace
// .", "Ελληνικά and עברית and" would read "and and", a title starting in
// Japanese " - TOKYO"); the converter marks each place it left something
// out with kLeftOut, and TidyLeftOut mends the text around each mark:
//
// - at the start or end of a line, the blanks and the separating marks
//   (, ; : -) beside it go;
// - between words, the blanks and marks there become one blank, or the first
//   mark with its blanks; no blank stays before a closing mark (. , ; : ! ?
//   ) ]) or after an opening bracket;
// - a pair of brackets or quotes with nothing left inside goes;
// - the same word on both sides is written once.
//
// Text away from the marks is never changed, and a line starting with a
// blank (a preformatted line, see html_text.h) only loses the marks.
#pragma once

#include <string>

namespace quillan {

inline constexpr char kLeftOut = '\x01';

void TidyLeftOut(std::string& text);

}  // namespace quillan
