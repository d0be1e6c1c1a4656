// The ICU formatters and calendar behind the date texts, one set per thread (ICU's formatters keep
// a calendar they change while formatting, so a set is never shared), built on a thread's first
// call and again whenever the LC_TIME locale or the system time zone changed.
#pragma once

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velmorant::models::detail {

struct DateFormatters {
  icu::Locale locale;
  std::unique_ptr<icu::Calendar> calendar;  // the current calendar in the system zone
  std::unique_ptr<icu::DateFormat> time;    // short time, no date
  std::unique_ptr<icu::DateFormat> full;    // full date, short time
  std::unique_ptr<icu::DateFormat> weekdayShort;  // "EEE"
  std::unique_ptr<icu::DateFormat> weekdayLong;   // "EEEE"
  std::unique_ptr<icu::DateFormat> dayMonth;      // "dMMM"
  std::unique_ptr<icu::DateFormat> dayMonthYear;  // "dMMMy"
  std::unique_ptr<icu::DateFormat> month;         // "LLLL"
  std::unique_ptr<icu::DateFormat> monthYear;     // "LLLLy"
  std::unique_ptr<icu::RelativeDateTimeFormatter> relative;  // long style
};

// This thread's formatters for the current settings.
DateFormatters& dateFormatters();

// The ICU locale id of a POSIX locale name ("en_GB.UTF-8" -> "en_GB"; "C" and "POSIX" ->
// "en_US_POSIX").
std::string icuLocaleId(const std::string& posixName);
// The zone id named by a TZ value (":Europe/Paris", "/usr/share/zoneinfo/Europe/Paris" or
// "Europe/Paris"); empty when it names none.
std::string zoneIdFromTz(const std::string& tz);

std::string toUtf8(const icu::UnicodeString& text);
std::string format(const icu::DateFormat& formatter, double udate);

// Forces a rebuild on every thread at its next call.
void invalidateDateFormatters();

}  // namespace velmorant::models::detail
