/*
 * Turns a Retry-After header value into a delay in milliseconds and, for that, reads the three
 * HTTP date forms into Unix seconds. A value is trimmed and tried as a count of seconds first;
 * what is not a usable number goes on to the date readers. Each of these moves a cursor through
 * the text and stops at the first mismatch, then hands the fields to one shared range check and
 * calendar conversion. The current time comes in as an argument, so the results depend on the
 * arguments alone.
 */
#include "velmorant/http/retry_after.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string>

namespace velmorant::http {
namespace {

constexpr std::array<std::string_view, 7> kShortDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day last: January and February belong to
  // the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year. For 6 November m + -3 wraps to 8, so this is (153 * 8 + 2) / 5 +
  // 6 - 1 = 250.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days; 719468 moves day 0 to 1970-01-01. 1994-11-06 gives 4 * 146097
  // + 144155 - 719468 = 9075.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A cursor over the date text; every reader consumes exactly what it names or fails.
struct Reader {
  std::string_view s;
  std::size_t i = 0;

  // Leaves the cursor in place on a mismatch, which lets one_of try name after name from the same
  // position.
  bool literal(std::string_view lit) {
    if (s.substr(i, lit.size()) != lit) return false;
    i += lit.size();
    return true;
  }
  // Takes exactly count digits, with no sign or space; out and the cursor change only on success.
  bool digits(std::size_t count, int& out) {
    if (i + count > s.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += count;
    out = v;
    return true;
  }
  template <std::size_t N>
  bool one_of(const std::array<std::string_view, N>& names, unsigned& index) {
    for (std::size_t k = 0; k < N; ++k) {
      if (literal(names[k])) {
        index = static_cast<unsigned>(k);
        return true;
      }
    }
    return false;
  }
  bool time_of_day(int& h, int& m, int& sec) {
    return digits(2, h) && literal(":") && digits(2, m) && literal(":") && digits(2, sec);
  }
  bool at_end() const { return i == s.size(); }
};

std::optional<std::int64_t> to_unix(std::int64_t year, unsigned month, int day, int h, int m, int s) {
  // The month is checked first because days_in_month indexes its table with m - 1.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month))
    return std::nullopt;
  // RFC 9110 allows a leap second's 60.
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  // A second of 60 lands on the next minute's first second: 23:59:60 equals 00:00:00 of the day
  // after.
  return days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + h * 3600 + m * 60 + s;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> imf_fixdate(std::string_view text) {
  Reader r{text};
  unsigned wd = 0, mon = 0;
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  if (!r.one_of(kShortDays, wd) || !r.literal(", ") || !r.digits(2, day) || !r.literal(" ") ||
      !r.one_of(kMonths, mon) || !r.literal(" ") || !r.digits(4, year) || !r.literal(" ") ||
      !r.time_of_day(h, m, s) || !r.literal(" GMT") || !r.at_end())
    return std::nullopt;
  return to_unix(year, mon + 1, day, h, m, s);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::int64_t> rfc850_date(std::string_view text, std::int64_t now_unix_s) {
  Reader r{text};
  unsigned wd = 0, mon = 0;
  int day = 0, yy = 0, h = 0, m = 0, s = 0;
  if (!r.one_of(kLongDays, wd) || !r.literal(", ") || !r.digits(2, day) || !r.literal("-") ||
      !r.one_of(kMonths, mon) || !r.literal("-") || !r.digits(2, yy) || !r.literal(" ") ||
      !r.time_of_day(h, m, s) || !r.literal(" GMT") || !r.at_end())
    return std::nullopt;
  // The year of `now`, then the century that keeps the date at most 50 years ahead.
  const std::int64_t now_days = now_unix_s >= 0 ? now_unix_s / 86400 : (now_unix_s - 86399) / 86400;
  // Dividing by 365 ignores leap days and can miss by a year, so the loops correct it: 18 December
  // 2026 is day 20805, which first gives 2027.
  std::int64_t now_year = 1970 + now_days / 365;
  while (days_from_civil(now_year, 1, 1) > now_days) --now_year;
  while (days_from_civil(now_year + 1, 1, 1) <= now_days) ++now_year;
  std::int64_t year = now_year - now_year % 100 + yy;
  // With now in 2026, 76 stays 2076 (exactly 50 ahead) and 77 becomes 1977.
  if (year > now_year + 50) year -= 100;
  return to_unix(year, mon + 1, day, h, m, s);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> asctime_date(std::string_view text) {
  Reader r{text};
  unsigned wd = 0, mon = 0;
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  if (!r.one_of(kShortDays, wd) || !r.literal(" ") || !r.one_of(kMonths, mon) || !r.literal(" "))
    return std::nullopt;
  // A one-digit day is padded with a second space; without the padding two digits are required.
  if (r.literal(" ")) {
    if (!r.digits(1, day)) return std::nullopt;
  } else if (!r.digits(2, day)) {
    return std::nullopt;
  }
  if (!r.literal(" ") || !r.time_of_day(h, m, s) || !r.literal(" ") || !r.digits(4, year) || !r.at_end())
    return std::nullopt;
  return to_unix(year, mon + 1, day, h, m, s);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text, std::int64_t now_unix_s) {
  // The forms differ right after the weekday, so no text fits two of them and the order does not
  // change the result.
  if (auto t = imf_fixdate(text)) return t;
  if (auto t = rfc850_date(text, now_unix_s)) return t;
  return asctime_date(text);
}

std::optional<std::chrono::milliseconds> retry_after(std::optional<std::string_view> value,
                                                     std::int64_t now_unix_ms) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);

  std::string_view digits = v;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // from_chars would stop quietly at the "s" of "12s", so other characters are ruled out
  // beforehand.
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t seconds = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (ec == std::errc{} && end == digits.data() + digits.size()) {
      const std::uint64_t cap = kMaxRetryAfter.count() / 1000;
      // Capping in seconds before multiplying keeps a huge count from overflowing.
      return std::chrono::milliseconds(std::min(seconds, cap) * 1000);
    }
  }
  // Rounds down for times before 1970 too: -1 ms is second -1, not 0.
  const std::int64_t now_s = now_unix_ms >= 0 ? now_unix_ms / 1000 : (now_unix_ms - 999) / 1000;
  const auto date = parse_http_date(v, now_s);
  if (!date) return std::nullopt;
  if (*date > std::numeric_limits<std::int64_t>::max() / 1000) return kMaxRetryAfter;
  const std::int64_t delta = *date * 1000 - now_unix_ms;
  if (delta <= 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::min<std::int64_t>(delta, kMaxRetryAfter.count()));
}

}  // namespace velmorant::http
