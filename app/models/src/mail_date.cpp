/*
 * Turns millisecond timestamps into date texts and splits a mail list into dated sections. All of
 * it works on the calling thread's formatter set, whose one calendar serves as scratch space: the
 * helpers below leave it at the time they last set, so a step that needs another time must set it
 * again first. Days and weeks are counted by the calendar, not in blocks of 24 hours, because a
 * clock change makes a day longer or shorter.
 */
#include "velmorant/models/mail_date.hpp"

#include <cmath>
#include <limits>

#include "date_formatters.hpp"

namespace velmorant::models {
namespace {

using detail::DateFormatters;

// A formatter that is null gives an empty text instead of being dereferenced.
std::string formatted(const std::unique_ptr<icu::DateFormat>& formatter, double udate) {
  return formatter ? detail::format(*formatter, udate) : std::string();
}

// The day of the year repeats every year, so two dates share a day only when the year matches too.
struct DayKey {
  std::int32_t year = 0;
  std::int32_t day = 0;
  friend bool operator==(const DayKey&, const DayKey&) = default;
};

// Moves the shared calendar to udate and leaves it there.
DayKey dayOf(icu::Calendar& calendar, double udate) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(udate, status);
  const std::int32_t year = calendar.get(UCAL_EXTENDED_YEAR, status);
  const std::int32_t day = calendar.get(UCAL_DAY_OF_YEAR, status);
  return {year, day};
}

std::int32_t yearOf(icu::Calendar& calendar, double udate) { return dayOf(calendar, udate).year; }

// Changes only the clock fields; the date must already be set on the calendar.
void toStartOfDay(icu::Calendar& calendar) {
  calendar.set(UCAL_HOUR_OF_DAY, 0);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
}

double startOfDay(icu::Calendar& calendar, double udate) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(udate, status);
  toStartOfDay(calendar);
  return calendar.getTime(status);
}

// Rounds to whole milliseconds and clamps what an int64 can't hold. The lower bound is the minimum
// plus one, which keeps the minimum itself for the "Older" section. The negated comparisons also
// catch NaN, which compares false with everything and ends at the lower bound.
std::int64_t roundedMs(double udate) {
  if (!(udate > static_cast<double>(std::numeric_limits<std::int64_t>::min()))) {
    return std::numeric_limits<std::int64_t>::min() + 1;
  }
  if (!(udate < static_cast<double>(std::numeric_limits<std::int64_t>::max()))) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return std::llround(udate);
}

}  // namespace

std::string MailDate::text(std::int64_t ms, Style style, std::int64_t nowMs) {
  DateFormatters& f = detail::dateFormatters();
  icu::Calendar& calendar = *f.calendar;
  const double date = static_cast<double>(ms);
  const double now = static_cast<double>(nowMs);
  const auto time = [&] { return formatted(f.time, date); };

  const DayKey day = dayOf(calendar, date);
  const DayKey today = dayOf(calendar, now);
  if (day == today) {
    return style == Style::list ? time() : "Today, " + time();
  }

  std::string base;
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(now, status);
  // Steps back one calendar day. At 00:30 after a 23-hour day, subtracting 24 hours would land at
  // 23:30 two days back.
  calendar.add(UCAL_DATE, -1, status);
  const double yesterday = calendar.getTime(status);
  // The calendar's count of whole days matters only from 0 to 5, so it is asked only inside a
  // window that holds every such date whatever the zone's shifts (its cost grows with the gap).
  constexpr double kDayMs = 86'400'000.0;
  const double gap = now - date;
  if (U_SUCCESS(status) && dayOf(calendar, yesterday) == day) {
    base = "Yesterday";
  } else {
    // Minus one stands for "no count" and leads to the day and month texts below.
    std::int32_t days = -1;
    if (gap > -2 * kDayMs && gap < 8 * kDayMs) {
      status = U_ZERO_ERROR;
      calendar.setTime(date, status);
      days = calendar.fieldDifference(now, UCAL_DATE, status);
      if (U_FAILURE(status)) days = -1;
    }
    // Counts whole days, not midnights: on Sunday at 09:00, last Monday 18:00 is 5 days back and
    // shows its weekday, while Monday 08:00 is 6 back and shows day and month. The limit keeps a
    // weekday name from meaning today's own weekday a week ago.
    if (days >= 0 && days < 6) {
      base = formatted(style == Style::list ? f.weekdayShort : f.weekdayLong, date);
    } else if (day.year == today.year) {
      base = formatted(f.dayMonth, date);
    } else {
      base = formatted(f.dayMonthYear, date);
    }
  }
  return style == Style::list ? base : base + ", " + time();
}

std::string MailDate::fullText(std::int64_t ms) {
  return formatted(detail::dateFormatters().full, static_cast<double>(ms));
}

std::string MailDate::timeText(std::int64_t ms) {
  return formatted(detail::dateFormatters().time, static_cast<double>(ms));
}

std::string MailDate::dayText(std::int64_t ms, std::int64_t nowMs) {
  DateFormatters& f = detail::dateFormatters();
  const double date = static_cast<double>(ms);
  const bool sameYear = yearOf(*f.calendar, date) == yearOf(*f.calendar, static_cast<double>(nowMs));
  return formatted(sameYear ? f.dayMonth : f.dayMonthYear, date);
}

// Gives sections newest first, with strictly falling starts, at most limit of them. "Older" always
// closes the list, so a limit of 1 or less gives just that one.
std::vector<MailDate::Section> MailDate::sections(std::int64_t nowMs, int limit) {
  std::vector<Section> list;
  const std::size_t dated = limit > 1 ? static_cast<std::size_t>(limit - 1) : 0;
  const auto full = [&] { return list.size() >= dated; };
  // Appends a section when there is room and it starts before the last one.
  const auto add = [&](std::string title, double udate) {
    const std::int64_t start = roundedMs(udate);
    // Drops sections that would be empty. On the first day of the week "This week" starts with
    // "Today"; on Thursday the 3rd in a Monday week, the month starts after "This week" and is
    // dropped as well.
    if (full() || (!list.empty() && start >= list.back().start)) return false;
    list.push_back({std::move(title), start});
    return true;
  };

  if (dated > 0) {
    DateFormatters& f = detail::dateFormatters();
    icu::Calendar& calendar = *f.calendar;
    UErrorCode status = U_ZERO_ERROR;
    const double now = static_cast<double>(nowMs);
    const double today = startOfDay(calendar, now);
    add("Today", today);

    calendar.setTime(today, status);
    calendar.add(UCAL_DATE, -1, status);
    if (U_SUCCESS(status)) add("Yesterday", calendar.getTime(status));

    status = U_ZERO_ERROR;
    calendar.setTime(now, status);
    const std::int32_t weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    // Days since the week began; the 7 keeps the remainder from going negative. ICU numbers Sunday
    // 1 and Monday 2, so Sunday in a Monday week gives (1 - 2 + 7) % 7 = 6.
    const std::int32_t back = (weekday - static_cast<std::int32_t>(calendar.getFirstDayOfWeek()) + 7) % 7;
    calendar.setTime(today, status);
    calendar.add(UCAL_DATE, -back, status);
    toStartOfDay(calendar);
    if (U_SUCCESS(status)) add("This week", calendar.getTime(status));

    status = U_ZERO_ERROR;
    const std::int32_t year = yearOf(calendar, now);
    // yearOf has already moved the calendar, so it is set again before the step to the first of
    // the month.
    calendar.setTime(now, status);
    calendar.set(UCAL_DATE, 1);
    toStartOfDay(calendar);
    // Walks back month by month through this year and the last. In March that is 3 months, then 12
    // titled with their year. A refused month doesn't end the walk, since the ones before it may
    // still fit.
    while (U_SUCCESS(status) && !full()) {
      const double start = calendar.getTime(status);
      const std::int32_t monthYear = calendar.get(UCAL_EXTENDED_YEAR, status);
      if (U_FAILURE(status) || (monthYear != year && monthYear != year - 1)) break;
      add(formatted(monthYear == year ? f.month : f.monthYear, start), start);
      calendar.setTime(start, status);
      calendar.add(UCAL_MONTH, -1, status);
      calendar.set(UCAL_DATE, 1);
      toStartOfDay(calendar);
    }

    // The months covered this year and the last, so whole years begin two back. Clearing the
    // calendar first makes the year alone mean midnight on its first day.
    for (std::int32_t y = year - 2; y >= 1 && !full(); --y) {
      status = U_ZERO_ERROR;
      calendar.clear();
      calendar.set(UCAL_EXTENDED_YEAR, y);
      const double start = calendar.getTime(status);
      if (U_FAILURE(status) || !add(std::to_string(y), start)) break;
    }
  }
  // The lowest possible start, so every date falls into some section.
  list.push_back({"Older", std::numeric_limits<std::int64_t>::min()});
  return list;
}

// Builds the set for the calling thread only; another thread still builds its own on first use.
void MailDate::prepare() { (void)detail::dateFormatters(); }

void MailDate::settingsChanged() { detail::invalidateDateFormatters(); }

}  // namespace velmorant::models
