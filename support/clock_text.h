// Clock, calendar and duration texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/clock.h"

namespace tarnell {

// Seconds since midnight, local time.
int32_t ClockSeconds(Clock& clock);
// Today as mm/dd/yy.
std::string DateText(Clock& clock);
// 12-hour time with "am"/"pm": 0 -> 12:00am, 32700 -> 9:05am.
std::string ClockTimeText(int32_t t);
// "9:30" -> 34200, "09:30pm" -> 77400, "12:15am" -> 900.
int32_t ParseClockTime(std::string_view text);
// hh:mm:ss, cut to 8 characters.
std::string DurationText(int64_t seconds);
// "N minutes(s), M seconds(s)." of amount / rate (rate not 0).
std::string ElapsedWords(int64_t amount, int64_t rate);

}  // namespace tarnell
