#include "velmorant/graph/time.hpp"

#include <fmt/format.h>

#include "text_util.hpp"

namespace velmorant::graph {
namespace {

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// A decimal integer with an optional leading sign, every other byte a digit.
std::optional<std::int64_t> signed_field(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

bool two_digits(std::string_view s, std::int64_t& out) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
  out = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view input) {
  const std::string_view t = text::trim(input);
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't')) return std::nullopt;
  const auto year = signed_field(t.substr(0, 4));
  const auto month = signed_field(t.substr(5, 2));
  const auto day = signed_field(t.substr(8, 2));
  const auto hour = signed_field(t.substr(11, 2));
  const auto minute = signed_field(t.substr(14, 2));
  const auto second = signed_field(t.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 || *minute < 0 ||
      *minute > 59 || *second < 0 || *second > 60) {
    return std::nullopt;
  }
  std::int64_t millis = 0;
  std::int64_t offset_s = 0;
  std::string_view zone;
  if (t.size() > 19) {
    std::size_t i = 19;
    if (t[19] == '.') {
      ++i;
      const std::size_t start = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      const std::string_view frac = t.substr(start, i - start);
      for (std::size_t k = 0; k < 3; ++k) millis = millis * 10 + (k < frac.size() ? frac[k] - '0' : 0);
    }
    zone = t.substr(i);
  }
  if (!zone.empty() && zone != "Z" && zone != "z") {
    std::int64_t hh = 0, mm = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !two_digits(zone.substr(1, 2), hh) ||
        !two_digits(zone.substr(4, 2), mm)) {
      return std::nullopt;
    }
    offset_s = (hh * 60 + mm) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  const std::int64_t days = days_from_civil(*year, *month, *day);
  return (days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_s) * 1000 + millis;
}

std::string format_rfc3339_ms(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  if (ms % 1000 < 0) --secs;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  if (y < 0) {
    return fmt::format("-{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", -y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
}

}  // namespace velmorant::graph
