#include "velmorant/store/reads/pooled_reads.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

using PooledReads = MailFixture;

TEST_F(PooledReads, LabelCatalogueAndThreadLabels) {
  ReaderPool& pool = *db_.store().readers;
  const auto work = db_.add_label(account_, "local", std::nullopt, "Work", 1);
  const auto home = db_.add_label(account_, "server", "L2", "Home", 2);
  const auto going = db_.add_label(account_, "server", "L3", "Going", 0);
  const auto sys = db_.add_label(account_, "sometimes", "L4", "Odd", 3);
  db_.exec("UPDATE label SET pending = 'delete' WHERE id = " + std::to_string(going));
  db_.exec("UPDATE label SET pending = 'create', colour = 'ultraviolet' WHERE id = " + std::to_string(home));
  db_.exec("INSERT INTO label_group(account_id, name, exclusive, system) VALUES (" + std::to_string(account_) +
           ", 'Categories', 1, 'gmail_categories')");

  auto list = read::label_list(pool, account_);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->labels.size(), 3u);
  EXPECT_EQ(list->labels[0].id, work);
  EXPECT_EQ(list->labels[1], (LabelRow{home, "Home", LabelColour::grey, LabelScope::server, std::nullopt}));
  EXPECT_EQ(list->labels[2].id, sys);
  EXPECT_EQ(list->labels[2].scope, LabelScope::system);
  ASSERT_EQ(list->groups.size(), 1u);
  EXPECT_EQ(list->groups[0].system, SystemGroup::GmailCategories);
  auto none = read::label_list(pool, account_ + 100);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->labels.empty() && none->groups.empty());

  const auto m1 = insert(message("m1", 1000, "One")).message_id;
  const auto m2 = insert(message("m2", 2000, "Two")).message_id;
  const auto t1 = thread_of(m1), t2 = thread_of(m2);
  db_.exec("INSERT INTO message_label(message_id, label_id) VALUES (" + std::to_string(m1) + ", " +
           std::to_string(home) + "), (" + std::to_string(m1) + ", " + std::to_string(work) + "), (" +
           std::to_string(m2) + ", " + std::to_string(home) + "), (" + std::to_string(m2) + ", " +
           std::to_string(going) + ")");
  auto shown = read::thread_labels(pool, t1);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(*shown, (std::vector<std::int64_t>{work, home}));
  auto uses = read::label_uses(pool, {t1, t2, 4242});
  ASSERT_TRUE(uses) << uses.error().message;
  EXPECT_EQ(*uses, (std::vector<std::pair<std::int64_t, std::uint32_t>>{{work, 1}, {home, 2}}));
}

TEST(PooledFolders, RoleFoldersInTheirFixedOrderThenTheRestByName) {
  mail_testing::MailStore s;
  const auto acc = s.add_account("me@x", false);
  // Inserted in an order that matches neither the name order nor the role order.
  const auto trash = s.add_container(acc, "T", "trash");
  const auto zed = s.add_container(acc, "z", std::nullopt);
  const auto archive_named = s.add_container(acc, "a", std::nullopt);
  const auto sent = s.add_container(acc, "S", "sent");
  const auto snoozed = s.add_container(acc, "Z", "snoozed");
  const auto junk = s.add_container(acc, "J", "junk");
  const auto odd = s.add_container(acc, "q", "someday");  // a role word this build does not know
  const auto inbox = s.add_container(acc, "I", "inbox");
  const auto drafts = s.add_container(acc, "D", "drafts");
  const auto archive = s.add_container(acc, "A", "archive");
  s.exec("UPDATE container SET name = 'archive' WHERE id = " + std::to_string(archive_named));
  s.exec("UPDATE container SET name = 'Zed' WHERE id = " + std::to_string(zed));
  s.exec("UPDATE container SET name = 'Queue' WHERE id = " + std::to_string(odd));
  auto rows = read::containers_of_account(*s.store().readers, acc);
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::int64_t> ids;
  for (const auto& r : *rows) ids.push_back(r.id);
  // The unknown role reads as no role but its row came with the role folders from the query, so it
  // leads the folders without a role.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{inbox, snoozed, drafts, sent, archive, junk, trash, odd, archive_named, zed}));
}

TEST_F(PooledReads, SummaryInputsOfAMissingMessageAreAbsent) {
  ReaderPool& pool = *db_.store().readers;
  const auto m1 = insert(message("m1", 1000, "One")).message_id;
  auto in = read::summary_inputs(pool, m1);
  ASSERT_TRUE(in) << in.error().message;
  ASSERT_TRUE(in->has_value());
  EXPECT_EQ((*in)->subject, std::optional<std::string>("One"));
  EXPECT_TRUE((*in)->latest);
  auto gone = read::summary_inputs(pool, m1 + 100);
  ASSERT_TRUE(gone) << gone.error().message;
  EXPECT_FALSE(gone->has_value());
}

TEST_F(PooledReads, ThreadSummaryShowsTheNewestReceivedMessagesSummary) {
  ReaderPool& pool = *db_.store().readers;
  const auto m1 = insert(message("m1", 1000, "One")).message_id;
  const auto thread = thread_of(m1);
  EXPECT_EQ(read::thread_summary(pool, thread), (Result<std::optional<ThreadSummary>>(std::nullopt)));
  auto saved = db_.write([&](WriteTx& tx) {
    return summary::save_summary(tx, m1, "نص قصير", LangGroup::ar, "model", "summary-v1", "h1");
  });
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(read::thread_summary(pool, thread),
            (Result<std::optional<ThreadSummary>>(ThreadSummary{"نص قصير", true})));
  EXPECT_EQ(read::thread_summary(pool, thread + 100), (Result<std::optional<ThreadSummary>>(std::nullopt)));
}

}  // namespace
}  // namespace velmorant
