// Number and text conversions. Everything works on bytes: the door's texts are
// CP437, so no locale is consulted and only "a" to "z" have an upper case.
// The number reader accepts exactly one shape (blanks, sign, digits to the
// end) because the drop-file and menu code rely on anything else reading as 0.
#include "support/text.h"

#include <algorithm>
#include <optional>

namespace tarnell {

namespace {

constexpr int64_t kMinValue = INT32_MIN;
constexpr int64_t kMaxValue = INT32_MAX;
// Results of NumberWithCommas never grow past this many bytes.
constexpr int kCommaTextMax = 25;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of a well-formed number, or nothing. The magnitude is kept below
// 2^32 while digits are read so that long digit strings cannot overflow.
std::optional<int32_t> ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return std::nullopt;  // no digits at all
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = base == 16 ? HexDigitValue(text[i])
                           : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > kMaxValue + 1) return std::nullopt;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value < kMinValue || value > kMaxValue) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

std::string NumberText(int64_t n) {
  return std::to_string(n);
}

int32_t TextToNumber(std::string_view text) {
  return ReadNumber(text).value_or(0);
}

bool IsWellFormedNumber(std::string_view text) {
  return ReadNumber(text).has_value();
}

std::string PadLeft(std::string_view text, char fill, int width) {
  std::string out;
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    out.assign(static_cast<size_t>(width) - text.size(), fill);
  }
  out += text;
  return out;
}

std::string PadRight(std::string_view text, char fill, int width) {
  std::string out(text);
  if (width > 0 && out.size() < static_cast<size_t>(width)) out.resize(width, fill);
  return out;
}

std::string NumberWithCommas(int64_t n, int width) {
  std::string s = NumberText(n);
  if (n > 999) s.insert(s.size() - 3, 1, ',');
  // Seven from the end: the next group of three plus the comma just put in.
  if (n > 999999) s.insert(s.size() - 7, 1, ',');
  // The text has room for 25 bytes; a wider field would push the number
  // itself past the end, so the padding stops there.
  if (width != 0) s = PadLeft(s, ' ', std::min(width, kCommaTextMax));
  return s;
}

uint16_t HexToNumber(std::string_view text) {
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  // Every letter counts on from "A" = 10 without a validity test, and the
  // weights wrap at 16 bits, so a fifth digit from the right adds nothing.
  uint16_t total = 0;
  uint16_t weight = 1;
  for (size_t i = text.size(); i-- > 0;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    int worth = c >= 'A' ? c - 55 : TextToNumber(std::string_view(&text[i], 1));
    total = static_cast<uint16_t>(total + worth * weight);
    weight = static_cast<uint16_t>(weight * 16);
  }
  return total;
}

std::string UpperCaseText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace tarnell
