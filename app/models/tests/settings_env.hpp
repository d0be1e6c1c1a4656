// Sets the time zone and LC_TIME locale for a test and puts the previous ones back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velmorant::models::testing {

class ScopedDateSettings {
 public:
  ScopedDateSettings(const char* zone, const char* locale) {
    for (const char* name : {"TZ", "LC_ALL", "LC_TIME", "LANG"}) {
      const char* value = std::getenv(name);
      saved_[index(name)] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    ::setenv("TZ", zone, 1);
    ::setenv("LC_ALL", locale, 1);
  }
  ~ScopedDateSettings() {
    for (const char* name : {"TZ", "LC_ALL", "LC_TIME", "LANG"}) {
      const auto& value = saved_[index(name)];
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ScopedDateSettings(const ScopedDateSettings&) = delete;
  ScopedDateSettings& operator=(const ScopedDateSettings&) = delete;

 private:
  static int index(const std::string& name) {
    return name == "TZ" ? 0 : name == "LC_ALL" ? 1 : name == "LC_TIME" ? 2 : 3;
  }
  std::optional<std::string> saved_[4];
};

// Unix ms of a UTC civil time.
inline std::int64_t utcMs(int year, int month, int day, int hour, int minute) {
  // Days from civil (proleptic Gregorian), after H. Hinnant.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60'000;
}

}  // namespace velmorant::models::testing
