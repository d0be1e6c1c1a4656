// Whole years and months of a typed search as date windows, in the user's local time given as
// one fixed offset from UTC (a daylight-saving change inside the period is not taken into account).
#pragma once

#include <cstdint>
#include <optional>

namespace velmorant {

// A message date window in Unix ms: start inclusive, end exclusive; either may be open.
struct DateRange {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;

  // The later of the two starts and the earlier of the two ends; a bound on one side only is kept.
  [[nodiscard]] static DateRange narrow(const DateRange& a, const DateRange& b);
  friend bool operator==(const DateRange&, const DateRange&) = default;
};

namespace search::parse {

// `offset_ms` is the local offset from UTC, positive east of Greenwich. Years are proleptic
// Gregorian; `month` is 1 to 12.
// Days from 1970-01-01 to the civil date, negative before it.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// From local midnight of 1 January of `year` to that of 1 January of the next year.
[[nodiscard]] DateRange year_bounds(std::int64_t offset_ms, std::int64_t year);
// From local midnight of day 1 of the month to that of day 1 of the following month.
[[nodiscard]] DateRange month_bounds(std::int64_t offset_ms, std::int64_t year, unsigned month);

}  // namespace search::parse
}  // namespace velmorant
