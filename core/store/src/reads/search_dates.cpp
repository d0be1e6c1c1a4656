#include "velmorant/store/reads/search_dates.hpp"

namespace velmorant::search::parse {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t local_midnight(std::int64_t offset_ms, std::int64_t year, unsigned month) {
  return days_from_civil(year, month, 1) * kDayMs - offset_ms;
}

}  // namespace

// Proleptic Gregorian with March-based years; eras of 400 years keep the arithmetic exact for any
// year.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                    // [0, 399]
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * 146097 + doe - 719468;
}

DateRange year_bounds(std::int64_t offset_ms, std::int64_t year) {
  return DateRange{local_midnight(offset_ms, year, 1), local_midnight(offset_ms, year + 1, 1)};
}

DateRange month_bounds(std::int64_t offset_ms, std::int64_t year, unsigned month) {
  if (month >= 12) return DateRange{local_midnight(offset_ms, year, 12), local_midnight(offset_ms, year + 1, 1)};
  if (month < 1) month = 1;
  return DateRange{local_midnight(offset_ms, year, month), local_midnight(offset_ms, year, month + 1)};
}

}  // namespace velmorant::search::parse

namespace velmorant {

DateRange DateRange::narrow(const DateRange& a, const DateRange& b) {
  DateRange out = a;
  if (b.start && (!out.start || *b.start > *out.start)) out.start = b.start;
  if (b.end && (!out.end || *b.end < *out.end)) out.end = b.end;
  return out;
}

}  // namespace velmorant
