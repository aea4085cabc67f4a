// The newspaper's fixed table of sections: titles, file names (entry 19 is
// the help file) and the order in which the main menu lists them.
#pragma once

#include <array>
#include <string_view>

namespace quillan {

struct TopicTable {
  static constexpr int kSections = 18;
  static constexpr int kHelpEntry = 19;
  // Sections 1-16 list their articles; 17 and 18 (the weather, the bonus
  // section) are shown whole, as pages.
  static constexpr int kLastListedSection = 16;
  // Indexed 1-18 (entry 0 unused).
  static constexpr std::array<std::string_view, 19> titles = {
      "",
      "Advertising",
      "Banking",
      "Energy",
      "Health",
      "Insurance",
      "International News",
      "Issues and Debate",
      "Business Law",
      "News",
      "Personal Investing",
      "Real Estate",
      "Sports",
      "Technology",
      "Telecommunications",
      "Travel",
      "Trends and Marketing",
      "Weather Information",
      "Bonus News Section",
  };
  // Indexed 1-19 (entry 0 unused).
  static constexpr std::array<std::string_view, 20> files = {
      "",           "ADVERTIS.LGR", "BANKING.LGR",  "ENERGY.LGR",
      "HEALTH.LGR", "INSURE.LGR",   "INTERNTL.LGR", "ISSUES.LGR",
      "LEGAL.LGR",  "NEWS.LGR",     "PERSONAL.LGR", "REALTORS.LGR",
      "SPORTS.LGR", "TECHNOL.LGR",  "TELECOM.LGR",  "TRAVEL.LGR",
      "TRENDS.LGR", "WEATHER.LGR",  "BONUS.LGR",    "QUILLAN.HLP",
  };
  // Two items a line: 1-9 down the left column, 10-18 down the right.
  static constexpr std::array<int, 18> menuOrder = {1,  10, 2,  11, 3,  12, 4,  13, 5,
                                                    14, 6,  15, 7,  16, 8,  17, 9,  18};
};

}  // namespace quillan
