#include "velmorant/graph/retry_after.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "text_util.hpp"

namespace velmorant::http {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

// Days from 1970-01-01 to the proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

int month_of(std::string_view s) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == s) return static_cast<int>(i) + 1;
  }
  return 0;
}

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& names) {
  for (auto n : names) {
    if (n == s) return true;
  }
  return false;
}

// "HH:MM:SS".
bool read_time(std::string_view s, int& h, int& m, int& sec) {
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && digits(s.substr(0, 2), h) && digits(s.substr(3, 2), m) &&
         digits(s.substr(6, 2), sec) && h < 24 && m < 60 && sec <= 60;
}

std::optional<std::chrono::system_clock::time_point> make_time(int year, int month, int day, int h, int m, int s) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  static constexpr int kLength[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kLength[month - 1]) return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  const std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                            h * 3600 + m * 60 + s;
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view t) {
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT" (29 bytes).
  if (t.size() == 29 && t[3] == ',' && t[4] == ' ' && t[7] == ' ' && t[11] == ' ' && t[16] == ' ' && t[25] == ' ' &&
      t.substr(26) == "GMT" && one_of(t.substr(0, 3), kDays) && digits(t.substr(5, 2), day) &&
      digits(t.substr(12, 4), year) && read_time(t.substr(17, 8), h, m, s)) {
    const int month = month_of(t.substr(8, 3));
    if (month == 0) return std::nullopt;
    return make_time(year, month, day, h, m, s);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead is
  // taken in the past century.
  if (const auto comma = t.find(", "); comma != std::string_view::npos && one_of(t.substr(0, comma), kLongDays)) {
    const std::string_view r = t.substr(comma + 2);
    int yy = 0;
    if (r.size() == 22 && r[2] == '-' && r[6] == '-' && r[9] == ' ' && r[18] == ' ' && r.substr(19) == "GMT" &&
        digits(r.substr(0, 2), day) && digits(r.substr(7, 2), yy) && read_time(r.substr(10, 8), h, m, s)) {
      const int month = month_of(r.substr(3, 3));
      if (month == 0) return std::nullopt;
      year = yy < 70 ? 2000 + yy : 1900 + yy;
      return make_time(year, month, day, h, m, s);
    }
    return std::nullopt;
  }
  // asctime: "Sun Nov  6 08:49:37 1994" (24 bytes; the day padded with a space).
  if (t.size() == 24 && t[3] == ' ' && t[7] == ' ' && t[10] == ' ' && t[19] == ' ' && one_of(t.substr(0, 3), kDays) &&
      read_time(t.substr(11, 8), h, m, s) && digits(t.substr(20, 4), year)) {
    const int month = month_of(t.substr(4, 3));
    std::string_view d = t.substr(8, 2);
    if (d[0] == ' ') d.remove_prefix(1);
    if (month == 0 || !digits(d, day)) return std::nullopt;
    return make_time(year, month, day, h, m, s);
  }
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> retry_after(std::optional<std::string_view> value,
                                                    std::chrono::system_clock::time_point now) {
  if (!value) return std::nullopt;
  const std::string_view v = velmorant::graph::text::trim(*value);
  std::string_view number = v;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t n = 0;
    bool fits = true;
    for (char c : number) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        fits = false;
        break;
      }
      n = n * 10 + d;
    }
    if (fits) {
      return std::chrono::seconds(std::min<std::uint64_t>(n, kRetryAfterCap.count()));
    }
  }
  const auto date = parse_http_date(v);
  if (!date) return std::nullopt;
  if (*date <= now) return std::chrono::nanoseconds(0);
  const auto delta = std::chrono::duration_cast<std::chrono::nanoseconds>(*date - now);
  if (delta >= kRetryAfterCap) return std::chrono::duration_cast<std::chrono::nanoseconds>(kRetryAfterCap);
  return delta;
}

}  // namespace velmorant::http
