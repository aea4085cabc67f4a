#include "fetch/heading.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "fetch/at_sign.h"
#include "fetch/cp437_text.h"

namespace quillan {
namespace {

constexpr size_t kFallbackWords = 8;
constexpr std::string_view kEllipsis = "...";

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

bool Trailing(char c) {
  return c == ' ' || c == '-' || c == ',' || c == ';';
}

// The title's colons in words, then one blank between words, no dash
// twice and none at either end.
std::string ColonsInWords(std::string_view s) {
  std::string spelt;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ':')
      spelt += s[i];
    else if (i > 0 && i + 1 < s.size() && Digit(s[i - 1]) && Digit(s[i + 1]))
      spelt += '.';
    else
      spelt += " - ";
  }
  std::string out;
  for (size_t i = 0; i < spelt.size(); ++i) {
    char c = spelt[i];
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    // " - " right after " - " (a colon before a dash, "::") is one.
    if (c == '-' && out.size() >= 2 && out.compare(out.size() - 2, 2, "- ") == 0 &&
        (i + 1 >= spelt.size() || spelt[i + 1] == ' '))
      continue;
    out += c;
  }
  while (!out.empty() && Trailing(out.back())) out.pop_back();
  size_t start = 0;
  while (start < out.size() && (out[start] == ' ' || out[start] == '-')) ++start;
  return out.substr(start);
}

bool HasLetterOrDigit(std::string_view s) {
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
      return true;
  return false;
}

// At most max characters: whole, or cut at a blank with "..." after the
// last word that fits (a word longer than that is cut itself).
std::string Fit(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t room = max - kEllipsis.size();
  size_t blank = s.find_last_of(' ', room);
  size_t at = blank != std::string_view::npos && blank > room / 2 ? blank : room;
  std::string out(s.substr(0, at));
  // A bracket the cut leaves open goes with what follows it, where enough
  // is left before it: "ADULTS..." rather than "ADULTS. (ARXIV...".
  size_t open = out.find_last_of("([");
  if (open != std::string::npos && open > room / 2 &&
      out.find(out[open] == '(' ? ')' : ']', open) == std::string::npos)
    out.resize(open);
  while (!out.empty() && (Trailing(out.back()) || out.back() == '.')) out.pop_back();
  return out + std::string(kEllipsis);
}

std::string FirstWords(std::string_view text) {
  std::string collapsed = CollapseBlanks(Utf8ToCp437(text));
  std::string out;
  size_t words = 0;
  for (size_t i = 0; i < collapsed.size() && words < kFallbackWords; ++i) {
    if (collapsed[i] == ' ') ++words;
    if (words < kFallbackWords) out += collapsed[i];
  }
  return out;
}

// A headline ends without a full stop (a title written as a sentence, or
// the text's first words, would read "HERE.:"); an ellipsis, or the stop of
// an abbreviation ("U.S."), stays.
void DropFullStop(std::string& h) {
  if (h.empty() || h.back() != '.') return;
  size_t word = h.find_last_of(' ');
  std::string_view last = std::string_view(h).substr(word == std::string::npos ? 0 : word + 1);
  if (std::count(last.begin(), last.end(), '.') == 1) h.pop_back();
}

}  // namespace

std::string MakeHeading(std::string_view title, std::string_view text) {
  std::string t = ColonsInWords(CollapseBlanks(Utf8ToCp437(title)));
  if (!HasLetterOrDigit(t)) t = ColonsInWords(FirstWords(text));
  std::string h = Fit(CollapseBlanks(SafeAt(UpperCp437(t))), kListedHeadingMax);
  DropFullStop(h);
  if (!HasLetterOrDigit(h)) h = "UNTITLED";
  return h + ":";
}

std::string NumberedHeading(std::string_view heading, int n) {
  std::string suffix = " (" + std::to_string(n) + ")";
  std::string_view text = heading.substr(0, heading.size() - 1);
  return Fit(text, kListedHeadingMax - suffix.size()) + suffix + ":";
}

}  // namespace quillan
