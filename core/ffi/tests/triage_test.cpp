#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/accounts_setup.hpp"
#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant {
namespace {

using core_testing::add_account;
using core_testing::CoreFixture;
using core_testing::exec;
using core_testing::kNow;

class CoreTriage : public CoreFixture {
 protected:
  // A received Inbox message alone in its thread: (message, thread).
  std::pair<std::int64_t, std::int64_t> lone_inbox_message() {
    const auto message = count(
        "SELECT m.id FROM message m JOIN message_container mc ON mc.message_id = m.id "
        "JOIN container c ON c.id = mc.container_id AND c.role = 'inbox' "
        "WHERE (SELECT count(*) FROM message o WHERE o.thread_id = m.thread_id) = 1 ORDER BY m.id LIMIT 1");
    EXPECT_GT(message, 0);
    return {message, count("SELECT thread_id FROM message WHERE id = " + std::to_string(message))};
  }
  void stat(std::int64_t account, std::int64_t day, std::string_view label, int routed, int moved, int rescued) {
    exec(*core_,
         "INSERT INTO triage_stat(account_id, day, lang, label, routed, moved, rescued) "
         "VALUES (?1, ?2, 'latin', ?3, ?4, ?5, ?6)",
         account, day, label, routed, moved, rescued);
  }
  void memory(std::int64_t account, std::string_view scope, std::string_view key, int count, bool always,
              std::int64_t updated = 1) {
    exec(*core_,
         "INSERT INTO triage_memory(account_id, scope, key, label, count, always, updated_at) "
         "VALUES (?1, ?2, ?3, 'read', ?4, ?5, ?6)",
         account, scope, key, count, always, updated);
  }
};

TEST_F(CoreTriage, WhyAThreadIsWhereItIs) {
  seed_demo();
  const auto [message, thread] = lone_inbox_message();
  struct Case {
    const char* source;  // nullptr: no decision
    const char* label;
    std::optional<std::string> reason;
    Triage split;
    WhySource why;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, "", std::nullopt, Triage::unsure, WhySource::not_sorted, "Velmorant hasn't sorted this yet."},
      {"user", "act", std::nullopt, Triage::act, WhySource::you, "You moved this thread to Act."},
      {"rule", "discard", "rule|4", Triage::discard, WhySource::rule, "Your rule put this in Discard."},
      {"model", "read", "routed|", Triage::read, WhySource::model, "The model read this four ways and each said Read."},
      {"model", "unsure", "guard_words|an invoice", Triage::unsure, WhySource::model,
       "The model said Discard, but it mentions money owed, a contract or a deadline, so this stayed in Unsure. "
       "It saw: an invoice"},
      {"memory", "read", "memory|list|always", Triage::read, WhySource::memory,
       "You chose Always Read for this mailing list."},
      {"memory", "read", "memory|domain", Triage::read, WhySource::memory,
       "You've moved mail from this domain to Read, so new mail goes there too."},
      {"memory", "decide", std::nullopt, Triage::decide, WhySource::memory, "You've moved similar mail to Decide."},
      {"import", "act", std::nullopt, Triage::act, WhySource::model, "It is in Act."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    exec(*core_, "DELETE FROM triage WHERE message_id IN (SELECT id FROM message WHERE thread_id = ?1)", thread);
    if (c.source) {
      exec(*core_,
           "INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at, reason) "
           "VALUES (?1, ?2, 1.0, ?3, 'm', 0, ?4)",
           message, std::string_view(c.label), std::string_view(c.source), c.reason);
    }
    auto why = core_->triage_why(thread);
    ASSERT_TRUE(why) << why.error().message;
    EXPECT_EQ(*why, (TriageWhy{c.split, c.why, c.text}));
  }
  auto unknown = core_->triage_why(thread + 100000);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->source, WhySource::not_sorted);
}

TEST_F(CoreTriage, StatisticsCoverTheLastFourteenDays) {
  const auto account = add_account(*core_, {});
  const std::int64_t today = kNow / 86'400'000;
  auto empty = core_->triage_stats(account);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (TriageStats{14, 0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt}));

  stat(account, today - 14, "act", 50, 50, 50);  // one day too old
  stat(account, today - 13, "unsure", 4, 1, 1);
  auto only_unsure = core_->triage_stats(account);
  ASSERT_TRUE(only_unsure);
  EXPECT_EQ(*only_unsure, (TriageStats{14, 0, 4, 0, 1, 0.0, 100.0, std::nullopt}));

  stat(account, today, "read", 3, 5, 2);
  stat(account, today - 2, "act", 1, 0, 0);
  auto mixed = core_->triage_stats(account);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->sorted, 4u);
  EXPECT_EQ(mixed->unsure, 4u);
  EXPECT_EQ(mixed->moved, 5u);
  EXPECT_EQ(mixed->rescued, 3u);
  EXPECT_EQ(mixed->sorted_percent, 50.0);
  EXPECT_EQ(mixed->unsure_percent, 50.0);
  // More moved than sorted stays at 100.
  EXPECT_EQ(mixed->moved_percent, 100.0);
}

TEST_F(CoreTriage, LearntMemoriesListSendersAndRules) {
  const auto account = add_account(*core_, {});
  exec(*core_, "INSERT INTO contact(account_id, email, name) VALUES (?1, 'ann@example.org', '   ')", account);
  exec(*core_, "INSERT INTO contact(account_id, email, name) VALUES (?1, 'bo@example.org', ' Bo Li ')", account);
  memory(account, "sender", "ann@example.org", 1, false, 5);
  memory(account, "sender", "BO@example.org", 2, false, 1);
  memory(account, "domain", "once.example.org", 1, false, 9);
  memory(account, "list", "news.example.org", 1, true, 2);
  memory(account, "thread", "12", 5, true, 3);

  auto entries = core_->triage_memory(account);
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0], (TriageMemoryEntry{MemoryScope::list, "news.example.org", "news.example.org", false,
                                              Triage::read, 1, true}));
  EXPECT_EQ((*entries)[1],
            (TriageMemoryEntry{MemoryScope::sender, "BO@example.org", "Bo Li", false, Triage::read, 2, true}));
  EXPECT_EQ((*entries)[2], (TriageMemoryEntry{MemoryScope::sender, "ann@example.org", "ann@example.org", false,
                                              Triage::read, 1, false}));

  // Forgetting a key without a memory changes nothing; forgetting one removes only it.
  ASSERT_TRUE(core_->remove_triage_memory(account, MemoryScope::domain, "nothing.example.org"));
  ASSERT_TRUE(core_->remove_triage_memory(account, MemoryScope::list, "news.example.org"));
  EXPECT_EQ(count("SELECT count(*) FROM triage_memory"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM triage_memory WHERE scope = 'list'"), 0);
}

TEST_F(CoreTriage, ForgettingASenderHandsItsThreadsBackToTheModel) {
  seed_demo();
  const auto [message, thread] = lone_inbox_message();
  const auto account = count("SELECT account_id FROM message WHERE id = " + std::to_string(message));
  exec(*core_,
       "INSERT INTO triage_memory(account_id, scope, key, label, count, always, updated_at) "
       "SELECT m.account_id, 'sender', lower(c.email), 'read', 2, 0, 1 FROM message m "
       "JOIN contact c ON c.id = m.from_contact_id WHERE m.id = ?1",
       message);
  exec(*core_,
       "INSERT OR REPLACE INTO triage(message_id, label, confidence, source, model_ver, decided_at, reason) "
       "VALUES (?1, 'read', 1.0, 'memory', 'memory', 0, 'memory|sender|')",
       message);
  exec(*core_, "DELETE FROM ai_work WHERE message_id = ?1", message);
  const auto key = core_testing::query_text(*core_, "SELECT key FROM triage_memory WHERE scope = 'sender'");
  ASSERT_TRUE(core_->remove_triage_memory(account, MemoryScope::sender, key));
  EXPECT_EQ(count("SELECT count(*) FROM triage WHERE message_id = " + std::to_string(message)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ai_work WHERE task = 'triage' AND message_id = " + std::to_string(message)), 1);
  auto why = core_->triage_why(thread);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->source, WhySource::not_sorted);
}

TEST_F(CoreTriage, ASummaryIsShownUntilItIsHiddenOrReported) {
  seed_demo();
  // Two threads whose newest received message has a shown summary.
  const std::string with_summary =
      "SELECT m.thread_id FROM summary s JOIN message m ON m.id = s.message_id WHERE s.reported = 0 "
      "AND (SELECT count(*) FROM message o WHERE o.thread_id = m.thread_id) = 1 ";
  const auto first = count(with_summary + "ORDER BY m.thread_id LIMIT 1");
  const auto second = count(with_summary + "AND m.thread_id > " + std::to_string(first) + " ORDER BY m.thread_id LIMIT 1");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);

  auto shown = core_->thread_summary(first);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->has_value());
  EXPECT_FALSE((*shown)->text.empty());

  auto hidden = core_->hide_summary(first);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(*hidden);
  for (auto again : {core_->hide_summary(first), core_->report_summary(first)}) {
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
  shown = core_->thread_summary(first);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->has_value());

  auto reported = core_->report_summary(second);
  ASSERT_TRUE(reported);
  EXPECT_TRUE(*reported);
  shown = core_->thread_summary(second);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->has_value());

  auto none = core_->report_summary(second + 100000);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace velmorant
