#include "date_formatters.hpp"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace velmorant::models::detail {
namespace {

std::atomic<std::uint64_t> generation{1};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The LC_TIME locale as the C library would choose it.
std::string timeLocaleName() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    std::string value = env(name);
    if (!value.empty()) return value;
  }
  return "C";
}

// The system zone when TZ names none: the zone /etc/localtime links to.
std::string hostZoneId() {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", error);
  if (!error) {
    const std::string text = target.string();
    const auto at = text.find("zoneinfo/");
    if (at != std::string::npos) return text.substr(at + 9);
  }
  return {};
}

std::unique_ptr<icu::TimeZone> makeZone(const std::string& id) {
  if (!id.empty()) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    if (zone && *zone != icu::TimeZone::getUnknown()) return zone;
  }
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

std::unique_ptr<icu::DateFormat> fromSkeleton(icu::DateTimePatternGenerator* generator,
                                              const icu::Locale& locale, const char* skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString pattern;
  if (generator != nullptr) pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  if (generator == nullptr || U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    pattern = icu::UnicodeString(skeleton);
  }
  auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  return formatter;
}

struct ThreadState {
  std::uint64_t generation = 0;
  std::string localeName;
  std::string tz;
  std::string hostZone;
  std::int64_t hostZoneCheckedAt = -1;  // monotonic seconds
  DateFormatters formatters;
};

std::int64_t monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec;
}

void build(ThreadState& state) {
  DateFormatters& f = state.formatters;
  f = DateFormatters{};
  f.locale = icu::Locale(icuLocaleId(state.localeName).c_str());
  if (f.locale.isBogus()) f.locale = icu::Locale("en_US_POSIX");
  std::string zoneId = zoneIdFromTz(state.tz);
  if (zoneId.empty()) zoneId = state.hostZone;
  const std::unique_ptr<icu::TimeZone> zone = makeZone(zoneId);

  UErrorCode status = U_ZERO_ERROR;
  f.calendar.reset(icu::Calendar::createInstance(*zone, f.locale, status));
  if (U_FAILURE(status) || !f.calendar) {
    status = U_ZERO_ERROR;
    f.calendar.reset(icu::Calendar::createInstance(*zone, icu::Locale::getRoot(), status));
  }
  f.time.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, f.locale));
  f.full.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kFull, icu::DateFormat::kShort,
                                                       f.locale));
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(f.locale, status));
  if (U_FAILURE(status)) generator.reset();
  f.weekdayShort = fromSkeleton(generator.get(), f.locale, "EEE");
  f.weekdayLong = fromSkeleton(generator.get(), f.locale, "EEEE");
  f.dayMonth = fromSkeleton(generator.get(), f.locale, "dMMM");
  f.dayMonthYear = fromSkeleton(generator.get(), f.locale, "dMMMy");
  f.month = fromSkeleton(generator.get(), f.locale, "LLLL");
  f.monthYear = fromSkeleton(generator.get(), f.locale, "LLLLy");
  for (icu::DateFormat* formatter : {f.time.get(), f.full.get(), f.weekdayShort.get(), f.weekdayLong.get(),
                                     f.dayMonth.get(), f.dayMonthYear.get(), f.month.get(), f.monthYear.get()}) {
    if (formatter != nullptr) formatter->setTimeZone(*zone);
  }
  status = U_ZERO_ERROR;
  f.relative = std::make_unique<icu::RelativeDateTimeFormatter>(f.locale, nullptr, UDAT_STYLE_LONG,
                                                                 UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) f.relative.reset();
}

}  // namespace

std::string icuLocaleId(const std::string& posixName) {
  std::string name = posixName;
  const auto cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
  return name;
}

std::string zoneIdFromTz(const std::string& tz) {
  std::string id = tz;
  if (!id.empty() && id.front() == ':') id.erase(0, 1);
  const auto at = id.find("zoneinfo/");
  if (at != std::string::npos) id = id.substr(at + 9);
  return id;
}

DateFormatters& dateFormatters() {
  thread_local ThreadState state;
  bool stale = state.generation != generation.load(std::memory_order_acquire);
  std::string localeName = timeLocaleName();
  std::string tz = env("TZ");
  if (localeName != state.localeName || tz != state.tz) stale = true;
  if (tz.empty()) {
    // The link is read at most once a second.
    const std::int64_t now = monotonicSeconds();
    if (now != state.hostZoneCheckedAt) {
      state.hostZoneCheckedAt = now;
      std::string host = hostZoneId();
      if (host != state.hostZone) {
        state.hostZone = std::move(host);
        stale = true;
      }
    }
  }
  if (stale || !state.formatters.calendar) {
    state.generation = generation.load(std::memory_order_acquire);
    state.localeName = std::move(localeName);
    state.tz = std::move(tz);
    build(state);
  }
  return state.formatters;
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string format(const icu::DateFormat& formatter, double udate) {
  icu::UnicodeString out;
  formatter.format(udate, out);
  return toUtf8(out);
}

void invalidateDateFormatters() { generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace velmorant::models::detail
