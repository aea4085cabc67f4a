// Clock times (seconds since midnight), dates and durations as the texts the
// caller and the sysop see, and the reader for the drop file's clock times.
// The time of day and the date come from the Clock, in local time.
#include "support/clock_text.h"

#include "support/text.h"

namespace tarnell {

namespace {

constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kNoon = 43200;

std::string TwoDigits(int64_t n) {
  return PadLeft(NumberText(n), '0', 2);
}

}  // namespace

int32_t ClockSeconds(Clock& clock) {
  LocalTime t = clock.Now();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

std::string DateText(Clock& clock) {
  LocalTime t = clock.Now();
  int year = t.year % 100;
  if (year < 0) year += 100;
  return TwoDigits(t.month) + "/" + TwoDigits(t.day) + "/" + TwoDigits(year);
}

std::string ClockTimeText(int32_t t) {
  // A clock time outside the day is taken on the clock face it lands on, so
  // the text never shows a negative hour.
  t %= kSecondsPerDay;
  if (t < 0) t += kSecondsPerDay;
  int32_t hours = t / 3600;
  int32_t minutes = t / 60 - hours * 60;
  int32_t shown = hours == 0 ? 12 : (hours > 12 ? hours - 12 : hours);
  return NumberText(shown) + ":" + TwoDigits(minutes) + (t < kNoon ? "am" : "pm");
}

int32_t ParseClockTime(std::string_view text) {
  std::string s(text);
  if (s.find(':') == 1) s.insert(0, 1, '0');  // 9:30 is read as 09:30
  auto part = [&s](size_t pos) {
    return pos < s.size() ? TextToNumber(std::string_view(s).substr(pos, 2)) : 0;
  };
  int32_t hour = part(0);
  int32_t result = hour * 3600;
  if (s.size() > 5) {
    char suffix = s[5];
    if (suffix == 'P' || suffix == 'p') {
      if (hour < 12) result += kNoon;
    } else if (result >= kNoon) {
      // Twelve o'clock with an "am" lies just after midnight.
      result -= kNoon;
    }
  }
  return result + part(3) * 60;
}

std::string DurationText(int64_t seconds) {
  // A time that has run out shows as zero rather than as negative digits.
  if (seconds < 0) seconds = 0;
  std::string text = TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
                     TwoDigits(seconds % 60);
  return Cut(text, 8);  // 100 hours or more lose the last digit
}

std::string ElapsedWords(int64_t amount, int64_t rate) {
  // An unknown rate (0) must not stop the door; it counts as one per second.
  if (rate == 0) rate = 1;
  int64_t t = amount / rate;
  std::string text;
  if (t > 60) {
    text = NumberText(t / 60) + " minutes(s), ";
    t %= 60;
  }
  return text + NumberText(t) + " seconds(s).";
}

}  // namespace tarnell
