// The code page's own characters come from the console's table; the rest go
// through three steps: a short list of spellings (symbols, ligatures, the
// letters that spell as two), then one base letter per code point for the
// Latin blocks, then nothing.
#include "fetch/cp437_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "console/cp437.h"
#include "fetch/left_out.h"
#include "support/utf8.h"

namespace quillan {
namespace {

struct Spelling {
  char32_t code;
  const char* text;  // code page 437 bytes
};

// Sorted by code point.
constexpr Spelling kSpellings[] = {
    {0x00A0, " "},
    {0x00A4, ""},
    {0x00A6, "|"},
    {0x00A7, "S"},
    {0x00A8, "\""},
    {0x00A9, "(C)"},
    {0x00AD, ""},
    {0x00AE, "(R)"},
    {0x00AF, "-"},
    {0x00B3, "3"},
    {0x00B4, "'"},
    {0x00B6, "P"},
    {0x00B8, ","},
    {0x00B9, "1"},
    {0x00BE, "3/4"},
    {0x00C6, "\x92"},
    {0x00D0, "D"},
    {0x00D7, "x"},
    {0x00DE, "TH"},
    {0x00E6, "\x91"},
    {0x00F0, "d"},
    {0x00FE, "th"},
    {0x0132, "IJ"},
    {0x0133, "ij"},
    {0x0152, "OE"},
    {0x0153, "oe"},
    {0x0192, "\x9F"},
    {0x02B9, "'"},
    {0x02BA, "\""},
    {0x02BB, "'"},
    {0x02BC, "'"},
    {0x02C6, "^"},
    {0x02C8, "'"},
    {0x02DC, "~"},
    {0x1E9E, "SS"},
    {0x2000, " "},
    {0x2001, " "},
    {0x2002, " "},
    {0x2003, " "},
    {0x2004, " "},
    {0x2005, " "},
    {0x2006, " "},
    {0x2007, " "},
    {0x2008, " "},
    {0x2009, " "},
    {0x200A, " "},
    {0x200B, ""},
    {0x200C, ""},
    {0x200D, ""},
    {0x200E, ""},
    {0x200F, ""},
    {0x2010, "-"},
    {0x2011, "-"},
    {0x2012, "-"},
    {0x2013, "-"},
    {0x2014, "-"},
    {0x2015, "-"},
    {0x2016, "||"},
    {0x2017, "_"},
    {0x2018, "'"},
    {0x2019, "'"},
    {0x201A, "'"},
    {0x201B, "'"},
    {0x201C, "\""},
    {0x201D, "\""},
    {0x201E, "\""},
    {0x201F, "\""},
    {0x2020, "+"},
    {0x2021, "+"},
    {0x2022, "*"},
    {0x2024, "."},
    {0x2025, ".."},
    {0x2026, "..."},
    {0x2027, "-"},
    {0x2028, " "},
    {0x2029, " "},
    {0x202F, " "},
    {0x2030, "0/00"},
    {0x2032, "'"},
    {0x2033, "\""},
    {0x2039, "<"},
    {0x203A, ">"},
    {0x203C, "!!"},
    {0x2044, "/"},
    {0x205F, " "},
    {0x2060, ""},
    {0x20A4, "\x9C"},
    {0x20AC, "EUR"},
    {0x20B9, "Rs"},
    {0x2103,
     "\xF8"
     "C"},
    {0x2116, "No."},
    {0x2122, "(TM)"},
    {0x2190, "<-"},
    {0x2191, "^"},
    {0x2192, "->"},
    {0x2193, "v"},
    {0x2194, "<->"},
    {0x21D0, "<="},
    {0x21D2, "=>"},
    {0x2212, "-"},
    {0x2215, "/"},
    {0x2217, "*"},
    {0x2260, "!="},
    {0x2605, "*"},
    {0x2606, "*"},
    {0x2713, "v"},
    {0x2714, "v"},
    {0x2717, "x"},
    {0x2718, "x"},
    {0xFEFF, ""},
};

// Base letters, one per code point, for the Latin blocks ("" where the
// spelling list or the code page itself already answers).
constexpr std::string_view kLatin1Letters =  // U+00C0 - U+00FF
    "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
constexpr std::string_view kExtendedA =  // U+0100 - U+017F
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiJjJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSs"
    "SsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
constexpr std::string_view kExtendedAdditional =  // U+1E00 - U+1EFF
    "AaBbBbBbCcDdDdDdDdDdEeEeEeEeEeFfGgHhHhHhHhHhIiIiKkKkKkLlLlLlLlMmMmMmNnNnNnNnOoOoOoOoPpPpRrRrRr"
    "RrSsSsSsSsSsTtTtTtTtUuUuUuUuUuVvVvWwWwWwWwWwXxXxYyZzZzZzhtwyasssSdAaAaAaAaAaAaAaAaAaAaAaAaEeEe"
    "EeEeEeEeEeEeIiIiOoOoOoOoOoOoOoOoOoOoOoOoUuUuUuUuUuUuUuYyYyYyYyLlVvYy";
static_assert(kLatin1Letters.size() == 0x40 && kExtendedA.size() == 0x80 &&
              kExtendedAdditional.size() == 0x100);

// Latin Extended-B: the Romanian letters with comma below, and the few
// others a news text meets.
char ExtendedBLetter(char32_t c) {
  switch (c) {
    case 0x0180:
      return 'b';
    case 0x0197:
      return 'I';
    case 0x01A0:
      return 'O';
    case 0x01A1:
      return 'o';
    case 0x01AF:
      return 'U';
    case 0x01B0:
      return 'u';
    case 0x01B5:
      return 'Z';
    case 0x01B6:
      return 'z';
    case 0x01CD:
      return 'A';
    case 0x01CE:
      return 'a';
    case 0x01CF:
      return 'I';
    case 0x01D0:
      return 'i';
    case 0x01D1:
      return 'O';
    case 0x01D2:
      return 'o';
    case 0x01D3:
      return 'U';
    case 0x01D4:
      return 'u';
    case 0x01E6:
      return 'G';
    case 0x01E7:
      return 'g';
    case 0x0218:
      return 'S';
    case 0x0219:
      return 's';
    case 0x021A:
      return 'T';
    case 0x021B:
      return 't';
    default:
      return 0;
  }
}

void LeftOut(std::string& out) {
  if (out.empty() || out.back() != kLeftOut) out += kLeftOut;
}

void AppendTransliterated(char32_t c, std::string& out) {
  auto it = std::lower_bound(std::begin(kSpellings), std::end(kSpellings), c,
                             [](const Spelling& s, char32_t v) { return s.code < v; });
  if (it != std::end(kSpellings) && it->code == c) {
    out += it->text;
    return;
  }
  if (int b = tarnell::UnicodeToCp437(c); b >= 0x80 && b != 0xFF) {
    out += static_cast<char>(b);
    return;
  }
  char base = 0;
  if (c >= 0x00C0 && c <= 0x00FF)
    base = kLatin1Letters[c - 0x00C0];
  else if (c >= 0x0100 && c <= 0x017F)
    base = kExtendedA[c - 0x0100];
  else if (c >= 0x1E00 && c <= 0x1EFF)
    base = kExtendedAdditional[c - 0x1E00];
  else if (c >= 0xFF01 && c <= 0xFF5E)  // full-width forms of ASCII
    base = static_cast<char>(c - 0xFEE0);
  else
    base = ExtendedBLetter(c);
  if (base) {
    out += base;
    return;
  }
  // A mark that only changes the character before it goes without a trace;
  // anything else (other scripts, emoji) has no spelling, and the place it
  // is left out is marked for the tidying after.
  bool mark = (c >= 0x0300 && c <= 0x036F) || (c >= 0xFE00 && c <= 0xFE0F) ||
              (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x20D0 && c <= 0x20FF);
  if (!mark) LeftOut(out);
}

}  // namespace

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    auto next = tarnell::NextUtf8(utf8, i);
    if (!next) {
      LeftOut(out);
      continue;
    }
    auto c = static_cast<int32_t>(*next);
    if (c == kLeftOut)
      LeftOut(out);  // the HTML reader left something out here
    else if (c == '\n' || (c >= 0x20 && c < 0x7F))
      out += static_cast<char>(c);
    else if (c == '\t')
      out += ' ';
    else if ((c == 0x2013 || c == 0x2014 || c == 0x2015) && (out.empty() || out.back() == '\n'))
      out += "--";  // "- " at a line's start would read as a list item
    else if (c >= 0x80 && !(c >= 0x80 && c < 0xA0))  // C1 controls go
      AppendTransliterated(static_cast<char32_t>(c), out);
  }
  TidyLeftOut(out);
  return out;
}

std::string UpperCp437(std::string_view cp437) {
  // Index: a byte from 0x80; value: its capital, "" when it is one already.
  static constexpr std::array<const char*, 0x80> kUpper = [] {
    std::array<const char*, 0x80> t{};
    auto set = [&t](unsigned char from, const char* to) { t[from - 0x80] = to; };
    set(0x81, "\x9A");  // u diaeresis
    set(0x82, "\x90");  // e acute
    set(0x83, "A");
    set(0x84, "\x8E");  // a diaeresis
    set(0x85, "A");
    set(0x86, "\x8F");  // a ring
    set(0x87, "\x80");  // c cedilla
    set(0x88, "E");
    set(0x89, "E");
    set(0x8A, "E");
    set(0x8B, "I");
    set(0x8C, "I");
    set(0x8D, "I");
    set(0x91, "\x92");  // ae
    set(0x93, "O");
    set(0x94, "\x99");  // o diaeresis
    set(0x95, "O");
    set(0x96, "U");
    set(0x97, "U");
    set(0x98, "Y");
    set(0xA0, "A");
    set(0xA1, "I");
    set(0xA2, "O");
    set(0xA3, "U");
    set(0xA4, "\xA5");  // n tilde
    set(0xE1, "SS");    // sharp s
    return t;
  }();
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 'a' && b <= 'z')
      out += static_cast<char>(b - 'a' + 'A');
    else if (b >= 0x80 && kUpper[b - 0x80])
      out += kUpper[b - 0x80];
    else
      out += ch;
  }
  return out;
}

std::string CollapseBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace quillan
