#include "velmorant/store/reads/search_dates.hpp"

#include <gtest/gtest.h>

namespace velmorant::search::parse {
namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

TEST(SearchDates, MonthsAndYearsRunFromLocalMidnightToLocalMidnight) {
  struct Case {
    const char* name;
    DateRange got;
    std::int64_t start;
    std::int64_t days;
  };
  const Case cases[] = {
      // 2024-02-01 is day 19754 since 1970.
      {"leap February", month_bounds(0, 2024, 2), 19754 * kDay, 29},
      {"February of 1900", month_bounds(0, 1900, 2), -25536 * kDay, 28},
      {"February of 2000", month_bounds(0, 2000, 2), 10988 * kDay, 29},
      {"December ends on 1 January", month_bounds(0, 2023, 12), 19692 * kDay, 31},
      {"east of Greenwich", month_bounds(3 * kHour, 2024, 1), 19723 * kDay - 3 * kHour, 31},
      {"west of Greenwich", month_bounds(-5 * kHour, 2024, 3), 19783 * kDay + 5 * kHour, 31},
      {"leap year", year_bounds(0, 2024), 19723 * kDay, 366},
      {"common year", year_bounds(0, 2023), 19358 * kDay, 365},
      {"December before 1970", month_bounds(0, 1969, 12), -31 * kDay, 31},
      {"year 1600", year_bounds(0, 1600), -135140 * kDay, 366},
      {"year before the common era", year_bounds(0, -1), -719893 * kDay, 365},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.got.start && c.got.end) << c.name;
    EXPECT_EQ(*c.got.start, c.start) << c.name;
    EXPECT_EQ(*c.got.end - *c.got.start, c.days * kDay) << c.name;
  }
  EXPECT_EQ(month_bounds(0, 1969, 12).end, 0);
}

}  // namespace
}  // namespace velmorant::search::parse
