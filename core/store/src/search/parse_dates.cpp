// Dates in typed searches: days, the current week, month or year, spans back from now, months by
// name and dates in digits, with and without a leading preposition, in English and Arabic.
// Calendar boundaries are local, with one fixed offset for the whole computation.
#include <array>

#include "search/parse_internal.hpp"

namespace velmorant::search::parse {
namespace {

// Rounds toward negative infinity, where C++ division rounds toward zero: for -1 and 86,400,000
// the quotient is 0 and the correction makes it -1. A moment before 1970 therefore lands in the
// day that contains it and not in the day after.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
};

// The civil year and month of a day number (days since 1970-01-01).
Civil civil_from_days(std::int64_t z) {
  // Moves day 0 to 1 March of year 0, so that each counted year ends with February and the leap
  // day falls at its very end.
  z += 719468;
  // An era is 400 years, or 146,097 days, after which the calendar repeats. The adjustment for
  // negative values makes the division round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The three corrections take out the leap days, so that division by 365 gives the year within
  // the era. Day 0 gives era 4, day 135,080 of the era, year 369, day 306 and month index 10,
  // which is January 1970.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the counted year that began the March before, so the civil year
  // is one higher for them.
  return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly; parse_absolute_date checks that
// before it calls.
unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Takes exactly four digits from 1970 to 2100. The digit check comes first, so stoll can neither
// throw nor accept a sign, and a two-digit year is refused.
std::optional<std::int64_t> year_of(std::string_view s) {
  if (s.size() != 4 || !all_ascii_digits(s)) return std::nullopt;
  const std::int64_t y = std::stoll(std::string(s));
  if (y < 1970 || y > 2100) return std::nullopt;
  return y;
}

// Reads one or two digits, so 3 and 03 give the same month. Zero gets through here, and the caller
// must check the range.
std::optional<unsigned> small_number(std::string_view s) {
  if (s.empty() || s.size() > 2 || !all_ascii_digits(s)) return std::nullopt;
  return static_cast<unsigned>(std::stoul(std::string(s)));
}

// The argument must be a folded word, because the Arabic names are listed in their folded
// spelling. Short forms match as whole words, so mar is March but marc is not.
std::optional<unsigned> month_name(std::string_view w) {
  struct Name {
    std::string_view word;
    unsigned month;
  };
  static constexpr std::array names = {
      Name{"january", 1},   Name{"jan", 1},    Name{"february", 2}, Name{"feb", 2},     Name{"march", 3},
      Name{"mar", 3},       Name{"april", 4},  Name{"apr", 4},      Name{"may", 5},     Name{"june", 6},
      Name{"jun", 6},       Name{"july", 7},   Name{"jul", 7},      Name{"august", 8},  Name{"aug", 8},
      Name{"september", 9}, Name{"sep", 9},    Name{"sept", 9},     Name{"october", 10}, Name{"oct", 10},
      Name{"november", 11}, Name{"nov", 11},   Name{"december", 12}, Name{"dec", 12},   Name{"يناير", 1},
      Name{"فبراير", 2},    Name{"مارس", 3},   Name{"ابريل", 4},    Name{"مايو", 5},    Name{"يونيو", 6},
      Name{"يوليو", 7},     Name{"اغسطس", 8},  Name{"سبتمبر", 9},   Name{"اكتوبر", 10}, Name{"نوفمبر", 11},
      Name{"ديسمبر", 12},
  };
  for (const Name& n : names)
    if (n.word == w) return n.month;
  return std::nullopt;
}

// Days in a unit that follows "last" with no number. The Arabic dual forms hold their own count,
// so the word for two weeks gives 14. Months count as 30 days and years as 365, since these spans
// run back from now and ignore the calendar.
std::optional<std::int64_t> span_days(std::string_view u) {
  if (one_of(u, {"day", "days", "يوم", "ايام"})) return 1;
  if (u == "يومين") return 2;
  if (one_of(u, {"week", "weeks", "اسبوع", "اسابيع"})) return 7;
  if (u == "اسبوعين") return 14;
  if (one_of(u, {"month", "months", "شهر", "اشهر", "شهور"})) return 30;
  if (u == "شهرين") return 60;
  if (one_of(u, {"year", "years", "سنه", "سنوات", "سنين", "عام", "اعوام"})) return 365;
  if (one_of(u, {"سنتين", "عامين"})) return 730;
  return std::nullopt;
}

// Days in a unit that follows a number. The dual forms are left out here because they already say
// two and would multiply the count.
std::optional<std::int64_t> unit_days(std::string_view u) {
  if (one_of(u, {"day", "days", "يوم", "ايام"})) return 1;
  if (one_of(u, {"week", "weeks", "اسبوع", "اسابيع"})) return 7;
  if (one_of(u, {"month", "months", "شهر", "اشهر", "شهور"})) return 30;
  if (one_of(u, {"year", "years", "سنه", "سنوات", "سنين", "عام", "اعوام"})) return 365;
  return std::nullopt;
}

// The UTC moment of local midnight. With an offset of three hours, 2 January 1970 starts at
// 86,400,000 - 10,800,000 = 75,600,000 ms.
std::int64_t local_start(std::int64_t offset_ms, std::int64_t y, unsigned m, unsigned d) {
  return days_from_civil(y, m, d) * kDayMs - offset_ms;
}

}  // namespace

// Accepts 1 to 999 in digits or one to twelve in English words. Zero is refused, as it would give
// an empty span. The three-digit limit keeps the later products small: 999 years of 365 days is
// about 3.2e13 ms, far inside 64 bits.
std::optional<std::int64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.size() <= 3 && all_ascii_digits(text)) {
    const std::int64_t n = std::stoll(std::string(text));
    if (n > 0) return n;
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 12> words = {"one", "two",   "three", "four",   "five",   "six",
                                                             "seven", "eight", "nine", "ten", "eleven", "twelve"};
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == text) return static_cast<std::int64_t>(i + 1);
  return std::nullopt;
}

// Reads year, year and month, or year, month and day, parted by hyphens or slashes. 2024 covers
// the year, 2024-3 the month and 2024-03-05 one day. The year must come first, and a day the month
// lacks, such as 2023-02-29, is refused.
std::optional<DateRange> parse_absolute_date(std::string_view text, std::int64_t offset_ms) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t from = 0;
  // Runs one step past the text so that the last part is closed too. Even empty text gives one
  // part, which year_of then refuses.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '/') {
      // A fourth part means this is no date; the check also keeps the write below inside the
      // array.
      if (count == parts.size()) return std::nullopt;
      parts[count++] = text.substr(from, i - from);
      from = i + 1;
    }
  }
  const auto year = year_of(parts[0]);
  if (!year) return std::nullopt;
  if (count == 1) return year_bounds(offset_ms, *year);
  const auto month = small_number(parts[1]);
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  if (count == 2) return month_bounds(offset_ms, *year, *month);
  const auto day = small_number(parts[2]);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  const std::int64_t start = local_start(offset_ms, *year, *month, *day);
  return DateRange{start, start + kDayMs};
}

// Reads a date that begins at token i, without a leading preposition, and returns how many tokens
// it took. The two flags let in the readings that are risky in plain text: a month name with no
// year, and a date in digits. Each range returned has a start, and date_chip_at relies on that.
std::optional<DateWords> parse_date_words(const Context& ctx, std::size_t i, bool allow_month, bool allow_absolute) {
  const std::string_view t = ctx.folded(i);
  if (t.empty()) return std::nullopt;
  const std::string_view u = ctx.folded(i + 1);
  // The offset is added before the division, so the day changes at local midnight and not at UTC
  // midnight.
  const std::int64_t day = floor_div(ctx.now_ms + ctx.offset_ms, kDayMs);
  const std::int64_t today0 = day * kDayMs - ctx.offset_ms;
  const Civil now = civil_from_days(day);

  if (t == "today" || t == "اليوم") return DateWords{1, {today0, today0 + kDayMs}};
  if (one_of(t, {"yesterday", "امس", "البارحه"})) return DateWords{1, {today0 - kDayMs, today0}};
  if (one_of(t, {"this", "هذا", "هذه"})) {
    if (u == "week" || u == "الاسبوع") {
      // Day 0 was a Thursday, so adding 3 makes Monday the zero of the week. Sunday 11 January
      // 1970 is day 10: 13 % 7 is 6, which leads back to day 4, a Monday. The second remainder
      // keeps the result at 0 to 6 for days before 1970.
      const std::int64_t monday = day - ((day + 3) % 7 + 7) % 7;
      return DateWords{2, {monday * kDayMs - ctx.offset_ms, std::nullopt}};
    }
    if (u == "month" || u == "الشهر") return DateWords{2, {local_start(ctx.offset_ms, now.year, now.month, 1), std::nullopt}};
    if (one_of(u, {"year", "السنه", "العام"})) return DateWords{2, {year_bounds(ctx.offset_ms, now.year).start, std::nullopt}};
    return std::nullopt;
  }
  if (one_of(t, {"last", "past", "previous", "اخر"})) {
    // "last week" means the 7 days up to this moment, not the calendar week before this one, and
    // it has no end bound.
    if (auto days = span_days(u)) return DateWords{2, {ctx.now_ms - *days * kDayMs, std::nullopt}};
    const auto n = parse_count(u);
    if (!n) return std::nullopt;
    const auto unit = unit_days(ctx.folded(i + 2));
    if (!unit) return std::nullopt;
    // "last 3 weeks" takes three tokens and starts 3 * 7 = 21 days before now.
    return DateWords{3, {ctx.now_ms - *n * *unit * kDayMs, std::nullopt}};
  }
  // In Arabic the adjective follows the noun, so this pair needs its own check; it gives the same
  // spans as the English forms above.
  if (one_of(t, {"الاسبوع", "الشهر", "السنه", "العام"}) &&
      one_of(u, {"الماضي", "الماضيه", "الفايت", "الفايته", "المنصرم"})) {
    const std::int64_t days = t == "الاسبوع" ? 7 : t == "الشهر" ? 30 : 365;
    return DateWords{2, {ctx.now_ms - days * kDayMs, std::nullopt}};
  }
  if (auto month = month_name(t)) {
    // A month followed by a year is clear enough to be accepted whatever allow_month says.
    if (auto year = year_of(u)) return DateWords{2, month_bounds(ctx.offset_ms, *year, *month)};
    // Names such as may and march are also ordinary words, so without a year they need a caller
    // that has seen a fitting preposition.
    if (!allow_month) return std::nullopt;
    // Picks the latest such month that has already begun. In June 2024, march means March 2024 and
    // september means September 2023.
    const std::int64_t year = *month <= now.month ? now.year : now.year - 1;
    return DateWords{1, month_bounds(ctx.offset_ms, year, *month)};
  }
  if (allow_absolute)
    if (auto date = parse_absolute_date(t, ctx.offset_ms)) return DateWords{1, *date};
  return std::nullopt;
}

// Reads an optional preposition and the date after it. The words in the first group leave the
// range as it is, while since, from, after and before turn it into a range with one open side.
std::optional<DateWords> date_chip_at(const Context& ctx, std::size_t i) {
  const std::string_view t = ctx.folded(i);
  if (t.empty()) return std::nullopt;

  bool first_group = true;
  bool months = false;
  bool digits = false;
  if (t == "in") {
    months = digits = true;
  } else if (t == "on") {
    digits = true;
  } else if (one_of(t, {"for", "over", "within"})) {
  } else if (one_of(t, {"during", "في", "خلال"})) {
    months = digits = true;
  } else {
    first_group = false;
  }
  if (first_group) {
    const std::size_t j = ctx.folded(i + 1) == "the" ? i + 2 : i + 1;
    const auto x = parse_date_words(ctx, j, months, digits);
    // Gives up without trying the bounds below, so recognise_at can go on to read "in inbox" as a
    // folder.
    if (!x) return std::nullopt;
    // The count includes the preposition and a skipped "the": "in the last 3 weeks" has j two past
    // i and a date of three tokens, so five in all.
    return DateWords{j + x->count - i, x->range};
  }

  enum class Bound { Since, After, Before };
  Bound bound;
  bool allow_month = true;
  if (one_of(t, {"since", "منذ"})) {
    bound = Bound::Since;
  } else if (one_of(t, {"from", "من"})) {
    bound = Bound::Since;
    // "from april" may name a person, so a lone month is left to people_phrase. "from april 2024"
    // is still read as a date.
    allow_month = false;
  } else if (one_of(t, {"after", "بعد"})) {
    bound = Bound::After;
  } else if (one_of(t, {"before", "قبل"})) {
    bound = Bound::Before;
  } else {
    // With no preposition, a lone month name or a number such as 2024 stays an ordinary search
    // word.
    return parse_date_words(ctx, i, false, false);
  }
  const auto x = parse_date_words(ctx, i + 1, allow_month, true);
  if (!x) return std::nullopt;
  switch (bound) {
    case Bound::Since:
      return DateWords{x->count + 1, {x->range.start, std::nullopt}};
    case Bound::After:
      // Starts where the named period ends: "after march 2024" begins on 1 April. A period with no
      // end, such as "last week", gives its start instead.
      return DateWords{x->count + 1, {x->range.end ? x->range.end : x->range.start, std::nullopt}};
    case Bound::Before:
      return DateWords{x->count + 1, {std::nullopt, x->range.start}};
  }
  return std::nullopt;
}

}  // namespace velmorant::search::parse
