// The dates feeds carry: RFC 822 (as RFC 2822 and RSS 2.0 use it, "Mon, 03
// Jun 2024 14:05:00 +0200") in RSS, RFC 3339 ("2024-06-03T14:05:00+02:00")
// in Atom and in RSS 1.0's dc:date. Both are read forgivingly the way feeds
// write them (no day name, no seconds, two-digit years, any zone name
// libcurl knows and an unknown one as UTC, a date without a time), and the
// result is seconds since the epoch, UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillan {

std::optional<int64_t> ParseRfc822Date(std::string_view text);
std::optional<int64_t> ParseRfc3339Date(std::string_view text);
// Either form: feeds mix them up.
std::optional<int64_t> ParseFeedDate(std::string_view text);
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace quillan
