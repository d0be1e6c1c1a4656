#include "velmorant/models/mail_date.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "settings_env.hpp"

namespace velmorant::models {
namespace {

using testing::ScopedDateSettings;
using testing::utcMs;
using Style = MailDate::Style;

struct TextCase {
  const char* name;
  std::int64_t date;
  std::int64_t now;
  const char* list;
  const char* thread;
};

TEST(MailDate, RowAndHeaderTextsFollowTheCalendarDay) {
  ScopedDateSettings settings("UTC", "en_GB.UTF-8");
  // 2025-01-15 is a Wednesday.
  const TextCase cases[] = {
      {"today", utcMs(2025, 1, 15, 9, 5), utcMs(2025, 1, 15, 12, 0), "09:05", "Today, 09:05"},
      {"later today", utcMs(2025, 1, 15, 20, 0), utcMs(2025, 1, 15, 12, 0), "20:00", "Today, 20:00"},
      {"yesterday by calendar day", utcMs(2025, 1, 14, 23, 59), utcMs(2025, 1, 15, 0, 1), "Yesterday",
       "Yesterday, 23:59"},
      {"five whole days", utcMs(2025, 1, 9, 23, 0), utcMs(2025, 1, 15, 8, 0), "Thu", "Thursday, 23:00"},
      {"six whole days", utcMs(2025, 1, 9, 7, 0), utcMs(2025, 1, 15, 8, 0), "9 Jan", "9 Jan, 07:00"},
      {"tomorrow within a day", utcMs(2025, 1, 16, 10, 0), utcMs(2025, 1, 15, 12, 0), "Thu",
       "Thursday, 10:00"},
      {"more than a day ahead", utcMs(2025, 1, 17, 13, 0), utcMs(2025, 1, 15, 12, 0), "17 Jan", "17 Jan, 13:00"},
      {"ahead into next year", utcMs(2026, 1, 17, 13, 0), utcMs(2025, 1, 15, 12, 0), "17 Jan 2026",
       "17 Jan 2026, 13:00"},
      {"across new year", utcMs(2024, 12, 31, 12, 0), utcMs(2025, 1, 2, 12, 0), "Tue", "Tuesday, 12:00"},
      {"last year", utcMs(2024, 12, 20, 12, 0), utcMs(2025, 1, 2, 12, 0), "20 Dec 2024", "20 Dec 2024, 12:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MailDate::text(c.date, Style::list, c.now), c.list);
    EXPECT_EQ(MailDate::text(c.date, Style::thread, c.now), c.thread);
  }
}

TEST(MailDate, FollowsTheZoneAndLocaleWhenTheyChange) {
  const std::int64_t date = utcMs(2025, 1, 15, 9, 5);
  const std::int64_t now = utcMs(2025, 1, 15, 10, 0);
  {
    ScopedDateSettings settings("UTC", "en_GB.UTF-8");
    EXPECT_EQ(MailDate::text(date, Style::list, now), "09:05");
  }
  {
    ScopedDateSettings settings("Asia/Tokyo", "en_GB.UTF-8");
    EXPECT_EQ(MailDate::text(date, Style::list, now), "18:05");
    // 23:30 UTC on the 14th is the 15th in Tokyo: still today there.
    EXPECT_EQ(MailDate::text(utcMs(2025, 1, 14, 23, 30), Style::thread, now), "Today, 08:30");
  }
  {
    ScopedDateSettings settings(":UTC", "de_DE.UTF-8");
    EXPECT_EQ(MailDate::text(date, Style::list, now), "09:05");
    EXPECT_EQ(MailDate::text(utcMs(2025, 1, 16, 9, 0), Style::thread, now), "Donnerstag, 09:00");
    EXPECT_EQ(MailDate::dayText(utcMs(2025, 3, 5, 9, 0), now), "5. März");
  }
}

TEST(MailDate, FullTextAndDayText) {
  ScopedDateSettings settings("UTC", "en_GB.UTF-8");
  const std::string full = MailDate::fullText(utcMs(2025, 1, 15, 12, 0));
  EXPECT_NE(full.find("Wednesday"), std::string::npos) << full;
  EXPECT_NE(full.find("15 January 2025"), std::string::npos) << full;
  EXPECT_NE(full.find("12:00"), std::string::npos) << full;
  EXPECT_EQ(MailDate::dayText(utcMs(2025, 3, 5, 0, 0), utcMs(2025, 1, 15, 0, 0)), "5 Mar");
  EXPECT_EQ(MailDate::dayText(utcMs(2024, 3, 5, 0, 0), utcMs(2025, 1, 15, 0, 0)), "5 Mar 2024");
  EXPECT_EQ(MailDate::timeText(utcMs(2025, 3, 5, 7, 9)), "07:09");
}

TEST(MailDate, TextsOnManyThreadsAgree) {
  ScopedDateSettings settings("UTC", "en_GB.UTF-8");
  const std::int64_t now = utcMs(2025, 1, 15, 12, 0);
  std::vector<std::jthread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (MailDate::text(utcMs(2025, 1, 9, 23, 0), Style::list, now) != "Thu") ++wrong;
        if (MailDate::text(utcMs(2024, 12, 20, 12, 0), Style::list, now) != "20 Dec 2024") ++wrong;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
}

std::vector<std::string> titles(const std::vector<MailDate::Section>& sections) {
  std::vector<std::string> out;
  for (const auto& s : sections) out.push_back(s.title);
  return out;
}

TEST(MailDateSections, LimitsAndOrder) {
  ScopedDateSettings settings("UTC", "en_GB.UTF-8");
  const std::int64_t now = utcMs(2025, 1, 15, 12, 0);  // a Wednesday; weeks begin on Monday
  EXPECT_EQ(titles(MailDate::sections(now, 1)), std::vector<std::string>{"Older"});
  EXPECT_EQ(titles(MailDate::sections(now, 0)), std::vector<std::string>{"Older"});
  const auto two = MailDate::sections(now, 2);
  ASSERT_EQ(titles(two), (std::vector<std::string>{"Today", "Older"}));
  EXPECT_EQ(two[0].start, utcMs(2025, 1, 15, 0, 0));
  EXPECT_EQ(two[1].start, std::numeric_limits<std::int64_t>::min());

  const auto all = MailDate::sections(now, 20);
  const std::vector<std::string> expected = {
      "Today", "Yesterday", "This week", "January", "December 2024", "November 2024", "October 2024",
      "September 2024", "August 2024", "July 2024", "June 2024", "May 2024", "April 2024", "March 2024",
      "February 2024", "January 2024", "2023", "2022", "2021", "Older"};
  EXPECT_EQ(titles(all), expected);
  EXPECT_EQ(all[1].start, utcMs(2025, 1, 14, 0, 0));
  EXPECT_EQ(all[2].start, utcMs(2025, 1, 13, 0, 0));
  EXPECT_EQ(all[3].start, utcMs(2025, 1, 1, 0, 0));
  EXPECT_EQ(all[4].start, utcMs(2024, 12, 1, 0, 0));
  EXPECT_EQ(all[16].start, utcMs(2023, 1, 1, 0, 0));
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i].start, all[i - 1].start);
}

TEST(MailDateSections, BoundariesThatDoNotComeEarlierAreLeftOut) {
  ScopedDateSettings settings("UTC", "en_GB.UTF-8");
  // Monday 1 December 2025: the week and the month began today.
  const auto monday = titles(MailDate::sections(utcMs(2025, 12, 1, 9, 0), 6));
  EXPECT_EQ(monday, (std::vector<std::string>{"Today", "Yesterday", "November", "October", "September", "Older"}));
  // Monday 13 January 2025: the week began today, the month before yesterday.
  const auto week = titles(MailDate::sections(utcMs(2025, 1, 13, 9, 0), 5));
  EXPECT_EQ(week, (std::vector<std::string>{"Today", "Yesterday", "January", "December 2024", "Older"}));
}

}  // namespace
}  // namespace velmorant::models
