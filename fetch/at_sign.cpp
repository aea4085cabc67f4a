/*
 * Both functions judge each "@" by what follows it: SafeAt edits its copy in place, SafeAtInLink
 * builds a new string.
 */
#include "fetch/at_sign.h"

namespace quillan {
namespace {

bool Upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool Digit(char c) {
  return c >= '0' && c <= '9';
}
bool CodeLetter(char c) {
  return c == 'N' || c == 'S' || c == 'C' || c == 'D' || c == 'B' || c == 'F' || c == 'V';
}

}  // namespace

std::string SafeAt(std::string_view in) {
  std::string s(in);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '@' || i + 1 >= s.size()) continue;
    char c = s[i + 1];
    if (Digit(c)) {
      s.insert(i + 1, 1, ' ');
      continue;
    }
    if (!Upper(c)) continue;
    size_t end = i + 1;
    while (end < s.size() && Upper(s[end])) ++end;
    bool macro = end < s.size() && s[end] == '@';
    // "@USER@" passes on its closing "@" though U is no code letter; "@USA today" has neither and
    // stays as it is.
    if (!CodeLetter(c) && !macro) continue;
    for (size_t k = i + 1; k < s.size() && (Upper(s[k]) || (s[k] >= 'a' && s[k] <= 'z')); ++k)
      if (Upper(s[k])) s[k] = static_cast<char>(s[k] - 'A' + 'a');
  }
  return s;
}

std::string SafeAtInLink(std::string_view link) {
  std::string s;
  for (size_t i = 0; i < link.size(); ++i) {
    // Changing case could change where a link leads, so its letters stay, and any capital or digit
    // after the "@" is enough.
    if (link[i] == '@' && i + 1 < link.size() && (Upper(link[i + 1]) || Digit(link[i + 1])))
      s += "%40";
    else
      s += link[i];
  }
  return s;
}

}  // namespace quillan
