// Dates of mail as the views show them: the short text of a list row, the longer text of a
// message header, the full date of its tool tip, and date sections for a list grouped by date.
// Texts follow the LC_TIME locale and the system time zone; both are read again when they change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmorant::models {

class MailDate {
 public:
  enum class Style { list, thread };

  struct Section {
    std::string title;
    std::int64_t start = 0;  // Unix ms of the section's first instant; INT64_MIN for "Older"
    friend bool operator==(const Section&, const Section&) = default;
  };

  // A message time (Unix ms) as a list row or a thread header shows it, seen at nowMs.
  static std::string text(std::int64_t ms, Style style, std::int64_t nowMs);
  // The full date and short time of an instant (a header's tool tip).
  static std::string fullText(std::int64_t ms);
  // Sections newest first: at most limit - 1 dated ones, then "Older".
  static std::vector<Section> sections(std::int64_t nowMs, int limit);

  // The short time of day of an instant, without a date.
  static std::string timeText(std::int64_t ms);
  // Day and abbreviated month of an instant, with the year when it is not nowMs's year.
  static std::string dayText(std::int64_t ms, std::int64_t nowMs);

  // Builds the calling thread's formatters now. ICU keeps what they are made of (the locale's
  // patterns and names, the zone's rules) for every thread, so a helper thread calling this while
  // the window is built leaves the list's first paint, which builds the window's own set, a
  // fraction of that work.
  static void prepare();

  // Makes every thread build its formatters again at its next call (the system's locale or time
  // zone changed in a way the environment does not show, e.g. /etc/localtime was replaced).
  static void settingsChanged();
};

}  // namespace velmorant::models
