/*
 * Table tests for the date reader and the header reader, run against a fixed current time so that
 * each expected value is a constant. A refused text is expected as an empty optional, which keeps
 * it apart from a delay of zero.
 */
#include "velmorant/http/retry_after.hpp"

#include <gtest/gtest.h>

namespace velmorant::http {
namespace {

// 1994-11-06 08:49:37 UTC
constexpr std::int64_t kRfcExample = 784111777;
// 2026-12-16 12:00:00 UTC
constexpr std::int64_t kNow = 1797422400;

TEST(HttpDate, ReadsTheThreeFormsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> unix_s;
  };
  // Most refused rows are a valid date with one thing changed, such as a one-digit day or a
  // trailing space. The parser does not trim, so that space matters here.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kRfcExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kRfcExample},
      {"Sun Nov  6 08:49:37 1994", kRfcExample},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Thu, 31 Dec 2026 23:59:59 GMT", 1798761599},
      // Two-digit years more than 50 years ahead belong to the century before.
      {"Wednesday, 01-Jan-76 00:00:00 GMT", 3345062400},
      {"Friday, 01-Jan-77 00:00:00 GMT", 220924800},
      {"Fri, 30 Feb 2024 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
      {"2026-12-16T12:00:00Z", std::nullopt},
  };
  // The current time only matters to the two-digit years: seen from 2026, 76 is read as 2076 and
  // 77 as 1977.
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text, kNow), c.unix_s) << c.text;
}

TEST(RetryAfter, SecondsDatesAndNothing) {
  using std::chrono::milliseconds;
  // The extra 250 ms show that the delay is not rounded to seconds: a date 30 s after kNow is
  // 29750 ms away.
  const std::int64_t now_ms = kNow * 1000 + 250;
  struct Case {
    std::optional<std::string_view> value;
    std::optional<milliseconds> delay;
  };
  // 18446744073709551615 is the largest 64-bit count and is capped, while one more no longer fits
  // and gives nothing. Unlike the date reader, this one accepts blanks around a date.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"120", milliseconds(120'000)},
      {"  +7\t", milliseconds(7'000)},
      {"0", milliseconds(0)},
      {"900", milliseconds(300'000)},
      {"18446744073709551615", milliseconds(300'000)},
      // Past 64 bits, a lone sign, a minus or trailing text are no number, and no date either.
      {"18446744073709551616", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"12s", std::nullopt},
      {"", std::nullopt},
      // Dates: the time until then, the sub-second part kept, 0 once passed, at most 300 s.
      {"Wed, 16 Dec 2026 12:00:30 GMT", milliseconds(29'750)},
      {"Wednesday, 16-Dec-26 12:00:30 GMT", milliseconds(29'750)},
      {"Wed Dec 16 12:00:30 2026", milliseconds(29'750)},
      {" Wed, 16 Dec 2026 12:00:30 GMT ", milliseconds(29'750)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", milliseconds(0)},
      {"Wed, 16 Dec 2026 14:00:00 GMT", milliseconds(300'000)},
      {"Wed, 16 Dec 2026 12:00:30 XYZ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after(c.value, now_ms), c.delay) << c.value.value_or("(absent)");
}

}  // namespace
}  // namespace velmorant::http
