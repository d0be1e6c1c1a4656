// The messages and queries of a search comparison corpus, whichever generator made them: what the
// maildir given to notmuch holds and what the store indexes through the first sync's page
// operation.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace velmorant::compare {

struct Person {
  std::string name;
  std::string email;
};

struct CorpusMail {
  std::int64_t n = 0;       // the file's and the Message-ID's number
  std::int64_t thread = 0;  // the number of the thread's first message
  std::int64_t date = 0;    // Unix ms, UTC
  Person from;
  std::vector<Person> to;
  std::vector<Person> cc;
  std::string subject;
  std::string body;
  bool unread = false;
  bool flagged = false;
  bool attachment = false;
  std::string folder = "Inbox";  // Inbox, Archive or Sent
};

struct CorpusQuery {
  std::string cls;
  std::string ours;
  std::string theirs;
};

// Unix ms `ms` written by strftime's `format`, in UTC.
inline std::string utc_text(std::int64_t ms, const char* format) {
  const std::time_t t = ms / 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// The `days` from `from` (Unix ms, a day's start) as our query and as notmuch's.
inline std::pair<std::string, std::string> date_range(std::int64_t from, std::int64_t days) {
  constexpr std::int64_t kDay = 86'400'000;
  const std::int64_t to = from + days * kDay;
  return {"after:" + utc_text(from, "%Y/%m/%d") + " before:" + utc_text(to, "%Y/%m/%d"),
          "date:" + utc_text(from, "%Y-%m-%d") + ".." + utc_text(to - kDay, "%Y-%m-%d")};
}

// The messages of the corpus of `people` correspondents that a personal mailbox of `count`
// messages would hold (mailbox_corpus.cpp), the same on every run; empty without the dictionary.
[[nodiscard]] std::vector<CorpusMail> mailbox_mails(std::int64_t count, int people);
// Its queries, chosen by what the messages hold (shares of the mail measured, not assumed).
[[nodiscard]] std::vector<CorpusQuery> mailbox_queries(const std::vector<CorpusMail>& mails, std::int64_t now);

}  // namespace velmorant::compare
