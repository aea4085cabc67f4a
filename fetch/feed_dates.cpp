// Both readers are small hand-written scanners over the text: no locale, no
// time zone of the machine, so the same feed gives the same dates anywhere.
#include "fetch/feed_dates.h"

#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <ctime>
#include <string>

namespace quillan {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  void Blanks() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool End() const { return pos_ >= s_.size(); }
  char Peek() const { return End() ? '\0' : s_[pos_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  // 1 to maxDigits digits; their count in `count`.
  std::optional<int> Number(int maxDigits, int* count = nullptr) {
    int n = 0;
    int digits = 0;
    while (digits < maxDigits && std::isdigit(static_cast<unsigned char>(Peek()))) {
      n = n * 10 + (s_[pos_++] - '0');
      ++digits;
    }
    if (count) *count = digits;
    if (digits == 0) return std::nullopt;
    return n;
  }
  std::optional<int> Exactly(int digits) {
    int count = 0;
    auto n = Number(digits, &count);
    if (count != digits) return std::nullopt;
    return n;
  }
  std::string_view Word() {
    size_t start = pos_;
    while (std::isalpha(static_cast<unsigned char>(Peek()))) ++pos_;
    return s_.substr(start, pos_ - start);
  }
  void SkipDigits() {
    while (std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

std::optional<int64_t> Seconds(int64_t year, int month, int day, int hour, int minute, int second) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  // 24:00 is the end of the day; 60 a leap second.
  if (hour > 24 || minute > 59 || second > 60) return std::nullopt;
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

int MonthNumber(std::string_view word) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  if (word.size() < 3) return 0;
  for (int m = 0; m < 12; ++m)
    if (strncasecmp(word.data(), kMonths[m], 3) == 0) return m + 1;
  return 0;
}

// The offset east of UTC, in minutes, of a zone name: those RFC 822 names
// (and UTC; military letters count as UTC, as RFC 2822 says they must),
// then every name libcurl's date reader knows (CET, BST, JST ...). A name
// neither knows is UTC: RFC 5322 reads an unknown zone so, and an item
// without a date would count as new however old it is.
int ZoneName(std::string_view word) {
  struct Zone {
    const char* name;
    int minutes;
  };
  static constexpr Zone kZones[] = {{"UT", 0},        {"UTC", 0},       {"GMT", 0},
                                    {"Z", 0},         {"EST", -5 * 60}, {"EDT", -4 * 60},
                                    {"CST", -6 * 60}, {"CDT", -5 * 60}, {"MST", -7 * 60},
                                    {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60}};
  for (const Zone& z : kZones)
    if (word.size() == std::string_view(z.name).size() &&
        strncasecmp(word.data(), z.name, word.size()) == 0)
      return z.minutes;
  if (word.size() <= 1 || word.size() > 8) return 0;
  // The zone's offset read off a day libcurl dates in it: one day after
  // the epoch, so that neither answer is libcurl's -1 for "no date".
  std::string probe = "02 Jan 1970 00:00:00 " + std::string(word);
  time_t at = curl_getdate(probe.c_str(), nullptr);
  constexpr time_t kDay = 86400;
  if (at < kDay - 14 * 3600 || at > kDay + 12 * 3600) return 0;
  return static_cast<int>((kDay - at) / 60);
}

// "+hhmm", "-hh:mm", "+hh" after the sign; the offset in minutes.
std::optional<int> NumericZone(Scanner& s) {
  int sign = s.Take('+') ? 1 : s.Take('-') ? -1 : 0;
  if (sign == 0) return std::nullopt;
  auto hours = s.Exactly(2);
  if (!hours) return std::nullopt;
  s.Take(':');
  int minutes = s.Exactly(2).value_or(0);
  if (*hours > 23 || minutes > 59) return std::nullopt;
  return sign * (*hours * 60 + minutes);
}

// The rest of a time of day once its hour is read: ":MM", then ":SS" where
// it stands; false when it is malformed. `seconds` tells whether they stood.
bool MinutesAndSeconds(Scanner& s, int& minute, int& second, bool* seconds = nullptr) {
  if (!s.Take(':')) return false;
  auto m = s.Exactly(2);
  if (!m) return false;
  minute = *m;
  bool given = s.Take(':');
  if (given) {
    auto sec = s.Exactly(2);
    if (!sec) return false;
    second = *sec;
  }
  if (seconds) *seconds = given;
  return true;
}

}  // namespace

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Howard Hinnant's days_from_civil: March-based years, 400-year eras.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::optional<int64_t> ParseRfc822Date(std::string_view text) {
  Scanner s(text);
  s.Blanks();
  // An optional day name and its comma.
  if (std::isalpha(static_cast<unsigned char>(s.Peek()))) {
    s.Word();
    s.Take(',');
    s.Blanks();
  }
  auto day = s.Number(2);
  if (!day) return std::nullopt;
  s.Blanks();
  s.Take('-');  // "03-Jun-2024" turns up too
  int month = MonthNumber(s.Word());
  if (month == 0) return std::nullopt;
  s.Take('-');
  s.Blanks();
  int yearDigits = 0;
  auto year = s.Number(4, &yearDigits);
  if (!year || yearDigits == 1 || yearDigits == 3) return std::nullopt;
  // RFC 2822 4.3: two-digit years below 50 are 20xx.
  if (yearDigits == 2) *year += *year < 50 ? 2000 : 1900;
  s.Blanks();
  int hour = 0, minute = 0, second = 0;
  if (!s.End()) {
    auto h = s.Number(2);
    if (!h || !MinutesAndSeconds(s, minute, second)) return std::nullopt;
    hour = *h;
  }
  s.Blanks();
  int offset = 0;  // a missing zone is taken as UTC
  if (s.Peek() == '+' || s.Peek() == '-') {
    auto z = NumericZone(s);
    if (!z) return std::nullopt;
    offset = *z;
  } else if (!s.End()) {
    offset = ZoneName(s.Word());
  }
  auto at = Seconds(*year, month, *day, hour, minute, second);
  if (!at) return std::nullopt;
  return *at - int64_t{offset} * 60;
}

std::optional<int64_t> ParseRfc3339Date(std::string_view text) {
  Scanner s(text);
  s.Blanks();
  auto year = s.Exactly(4);
  if (!year || !s.Take('-')) return std::nullopt;
  auto month = s.Exactly(2);
  if (!month || !s.Take('-')) return std::nullopt;
  auto day = s.Exactly(2);
  if (!day) return std::nullopt;
  int hour = 0, minute = 0, second = 0, offset = 0;
  if (s.Take('T') || s.Take('t') || s.Take(' ')) {
    auto h = s.Exactly(2);
    bool seconds = false;
    if (!h || !MinutesAndSeconds(s, minute, second, &seconds)) return std::nullopt;
    hour = *h;
    if (seconds && (s.Take('.') || s.Take(','))) s.SkipDigits();
    if (s.Take('Z') || s.Take('z')) {
      offset = 0;
    } else if (s.Peek() == '+' || s.Peek() == '-') {
      auto z = NumericZone(s);
      if (!z) return std::nullopt;
      offset = *z;
    }
  }
  s.Blanks();
  if (!s.End()) return std::nullopt;
  auto at = Seconds(*year, *month, *day, hour, minute, second);
  if (!at) return std::nullopt;
  return *at - int64_t{offset} * 60;
}

std::optional<int64_t> ParseFeedDate(std::string_view text) {
  if (auto t = ParseRfc822Date(text)) return t;
  return ParseRfc3339Date(text);
}

}  // namespace quillan
