// The dates feeds write, as seconds since the epoch, UTC.
#include "fetch/feed_dates.h"

#include <gtest/gtest.h>

namespace {

// 3 June 2024 is day 19877 of the epoch: 19877 * 86400 = 1717372800 for midnight, plus 50700 s for
// 14:05. The tables below write this one instant in many ways.
constexpr int64_t k3Jun2024At1405Utc = 1717423500;

// An empty `when` means the text must be refused, which is not the same as 0, the epoch itself.
struct Case {
  const char* text;
  std::optional<int64_t> when;
};

TEST(ParseFeedDate, Rfc822AsFeedsWriteIt) {
  const Case cases[] = {
      {"Mon, 03 Jun 2024 14:05:00 GMT", k3Jun2024At1405Utc},
      {"Mon, 03 Jun 2024 16:05:00 +0200", k3Jun2024At1405Utc},
      {"3 Jun 2024 10:05 EDT", k3Jun2024At1405Utc},       // no day name, no seconds
      {"Mon, 3 June 24 14:05:00 Z", k3Jun2024At1405Utc},  // full month, two-digit year
      {"03-Jun-2024 07:05:00 -07:00", k3Jun2024At1405Utc},
      {"Mon, 03 Jun 2024 14:05:00", k3Jun2024At1405Utc},  // no zone: UTC
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Mon, 03 Jun 2024", k3Jun2024At1405Utc - 14 * 3600 - 5 * 60},
      {"Mon, 32 Jun 2024 14:05:00 GMT", std::nullopt},
      {"Mon, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Mon, 03 Foo 2024 14:05:00 GMT", std::nullopt},
      // Zone names beyond RFC 822's own; one nobody knows is UTC, never
      // "no date" (an undated item would count as new).
      {"Mon, 03 Jun 2024 16:05:00 CEST", k3Jun2024At1405Utc},
      {"Mon, 03 Jun 2024 15:05:00 cet", k3Jun2024At1405Utc},
      {"Mon, 03 Jun 2024 15:05:00 BST", k3Jun2024At1405Utc},
      {"Mon, 03 Jun 2024 23:05:00 JST", k3Jun2024At1405Utc},
      {"Mon, 03 Jun 2024 14:05:00 XYZ", k3Jun2024At1405Utc},
      {"Mon, 03 Jun 2024 14:05:00 Q", k3Jun2024At1405Utc},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(quillan::ParseRfc822Date(c.text), c.when) << c.text;
}

TEST(ParseFeedDate, Rfc3339AsFeedsWriteIt) {
  // 19:35+05:30 is again 14:05 UTC, and a fraction of a second is dropped. 29 February 2024 is day
  // 19782, so 19782 * 86400 = 1709164800.
  const Case cases[] = {
      {"2024-06-03T14:05:00Z", k3Jun2024At1405Utc},
      {"2024-06-03t14:05:00.123z", k3Jun2024At1405Utc},
      {"2024-06-03T10:05:00-04:00", k3Jun2024At1405Utc},
      {"2024-06-03T19:35+05:30", k3Jun2024At1405Utc},
      {"2024-06-03 14:05:00", k3Jun2024At1405Utc},
      {"2024-06-03", k3Jun2024At1405Utc - 14 * 3600 - 5 * 60},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2024-13-03T14:05:00Z", std::nullopt},
      {"2024-06-03T14:05:00Z trailing", std::nullopt},
      {"24-06-03", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(quillan::ParseRfc3339Date(c.text), c.when) << c.text;
  // Feeds put either form in either element.
  EXPECT_EQ(quillan::ParseFeedDate("2024-06-03T14:05:00Z"), k3Jun2024At1405Utc);
  EXPECT_EQ(quillan::ParseFeedDate("Mon, 03 Jun 2024 14:05:00 GMT"), k3Jun2024At1405Utc);
}

}  // namespace
