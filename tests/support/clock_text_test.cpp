// Clock, date and duration texts, and the clock-time reader.
#include "support/clock_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_clock.h"

namespace tarnell {
namespace {

// Seconds are dropped, not rounded, so 59 still reads 12:00am, and the hour has no leading zero.
// Values outside one day wrap round: -60 gives 11:59pm and 86400 gives 12:00am.
TEST(ClockTimeText, IsTwelveHourWithSuffix) {
  struct Case {
    int32_t t;
    std::string text;
  };
  const Case cases[] = {
      {0, "12:00am"},     {59, "12:00am"},    {3599, "12:59am"},  {32700, "9:05am"},
      {43199, "11:59am"}, {43200, "12:00pm"}, {45900, "12:45pm"}, {46800, "1:00pm"},
      {86399, "11:59pm"}, {-60, "11:59pm"},   {86400, "12:00am"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClockTimeText(c.t), c.text) << c.t;
}

TEST(ParseClockTime, ReadsTwentyFourHourAndSuffixedTimes) {
  struct Case {
    std::string text;
    int32_t t;
  };
  // An hour alone is enough ("7" is 7 * 3600 = 25200), and so is a bare "a" as suffix. Empty or
  // unreadable text gives 0, which a caller cannot tell from midnight.
  const Case cases[] = {
      {"9:30", 34200},    {"09:30", 34200},  {"21:30", 77400}, {"09:30pm", 77400},
      {"9:30pm", 77400},  {"9:30PM", 77400}, {"12:15am", 900}, {"12:15pm", 44100},
      {"09:30am", 34200}, {"00:00", 0},      {"23:59", 86340}, {"", 0},
      {"12:00AM", 0},     {"11:05a", 39900}, {"junk", 0},      {"7", 25200},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseClockTime(c.text), c.t) << '"' << c.text << '"';
}

TEST(ParseClockTime, ReadsBackEveryClockTimeText) {
  // Steps of 60 because the text carries no seconds; any other value would read back as the start
  // of its minute.
  for (int32_t t = 0; t < 86400; t += 60) ASSERT_EQ(ParseClockTime(ClockTimeText(t)), t) << t;
}

TEST(DurationText, IsTwoDigitFieldsCutToEight) {
  struct Case {
    int64_t d;
    std::string text;
  };
  // 360000 s is 100 hours, so "100:00:00" loses its last digit to stay at eight characters. A
  // negative duration counts as zero.
  const Case cases[] = {
      {0, "00:00:00"},      {3725, "01:02:05"},   {59, "00:00:59"}, {3599, "00:59:59"},
      {359999, "99:59:59"}, {360000, "100:00:0"}, {-5, "00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(DurationText(c.d), c.text) << c.d;
}

TEST(ElapsedWords, KeepsAMinuteInSeconds) {
  struct Case {
    int64_t amount, rate;
    std::string text;
  };
  // The amount is divided by the rate, dropping the remainder: 1000 / 3 is 333 s, or 5 minutes and
  // 33 seconds. Minutes appear only from 61 s on. A rate of 0 gives the same text as 1.
  const Case cases[] = {
      {0, 1, "0 seconds(s)."},
      {59, 1, "59 seconds(s)."},
      {60, 1, "60 seconds(s)."},
      {61, 1, "1 minutes(s), 1 seconds(s)."},
      {600, 3, "3 minutes(s), 20 seconds(s)."},
      {120, 1, "2 minutes(s), 0 seconds(s)."},
      {1000, 3, "5 minutes(s), 33 seconds(s)."},
      {61, 0, "1 minutes(s), 1 seconds(s)."},  // an unknown rate does not stop the door
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedWords(c.amount, c.rate), c.text) << c.amount << "/" << c.rate;
  }
}

TEST(ClockSeconds, IsTheLocalTimeOfDay) {
  FakeClock clock;
  clock.SetStart({2026, 12, 21, 13, 45, 30});
  EXPECT_EQ(ClockSeconds(clock), 13 * 3600 + 45 * 60 + 30 + 1000);  // the fake starts at 1000 s
  // Advance takes milliseconds, so this adds 2 s.
  clock.Advance(2000);
  EXPECT_EQ(ClockSeconds(clock), 13 * 3600 + 45 * 60 + 30 + 1002);
}

TEST(DateText, IsMonthDayYearTwoDigitsEach) {
  struct Case {
    LocalTime day;
    std::string text;
  };
  const Case cases[] = {
      {{1993, 5, 7, 0, 0, 0}, "05/07/93"},
      {{2001, 1, 1, 0, 0, 0}, "01/01/01"},
      {{2000, 12, 25, 0, 0, 0}, "12/25/00"},
      {{2026, 10, 9, 0, 0, 0}, "10/09/26"},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    // The fake's own 1000 s only move midnight to 00:16:40, so the date stays the one set.
    clock.SetStart(c.day);
    EXPECT_EQ(DateText(clock), c.text);
  }
}

TEST(DateText, FollowsTheClockOverMidnight) {
  FakeClock clock;
  clock.SetStart({2026, 12, 21, 23, 40, 0});  // the fake's own 1000 s put it at 23:56:40
  EXPECT_EQ(DateText(clock), "12/21/26");
  // Four minutes after 23:56:40 is 00:00:40 the next day, so the date moves on and the seconds
  // restart at 40.
  clock.Advance(4 * 60 * 1000);
  EXPECT_EQ(DateText(clock), "12/22/26");
  EXPECT_EQ(ClockSeconds(clock), 40);
}

}  // namespace
}  // namespace tarnell
