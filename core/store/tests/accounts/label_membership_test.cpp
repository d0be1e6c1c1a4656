/*
 * Checks the link between messages and labels: replacing the labels a provider gives a message,
 * turning remote label ids into row ids, and finding and refreshing the threads of a label. Local
 * labels belong to the user, so a provider's update has to leave them in place. The work runs
 * through job, which records a failure and hands the result on, so the checks supply a fallback
 * value.
 */
#include "velmorant/store/accounts/label_membership.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::message;
using mail_testing::MailFixture;

constexpr std::int64_t kT0 = 1'690'000'000'000;

class LabelMembership : public MailFixture {
 protected:
  template <class Op>
  auto job(Op op) {
    auto got = db_.write(op);
    EXPECT_TRUE(got) << (got ? std::string() : got.error().message);
    return got;
  }
};

TEST_F(LabelMembership, ProviderLabelsAreReplacedAndLocalLabelsKept) {
  const std::int64_t mid = insert(message("a", kT0)).message_id;
  const std::int64_t l1 = db_.add_label(account_, "local", std::nullopt, "L1");
  const std::int64_t l2 = db_.add_label(account_, "local", std::nullopt, "L2");
  const std::int64_t s1 = db_.add_label(account_, "server", "S1", "S1");
  const std::int64_t s2 = db_.add_label(account_, "system", "S2", "S2");
  const std::int64_t s3 = db_.add_label(account_, "server", "S3", "S3");
  // The message starts with both local labels, s1 and s2; s3 exists but isn't attached.
  db_.exec("INSERT INTO message_label VALUES (" + std::to_string(mid) + ", " + std::to_string(l1) + "), (" +
           std::to_string(mid) + ", " + std::to_string(l2) + "), (" + std::to_string(mid) + ", " + std::to_string(s1) +
           "), (" + std::to_string(mid) + ", " + std::to_string(s2) + ")");
  // Steps build on each other: every step starts from the labels the one before left, so their
  // order matters.
  struct Step {
    std::set<std::int64_t> provider;
    bool changed;
    std::set<std::int64_t> after;
  };
  // The first step drops s1, adds s3 and keeps s2. Repeating the set reports no change. An empty
  // set takes off every provider label, server or system, and leaves l1 and l2.
  const Step steps[] = {
      {{s2, s3}, true, {l1, l2, s2, s3}},
      {{s2, s3}, false, {l1, l2, s2, s3}},
      {{}, true, {l1, l2}},
      {{}, false, {l1, l2}},
  };
  for (const Step& step : steps) {
    auto changed = job([&](WriteTx& tx) { return labels::set_provider_labels(tx.conn, mid, step.provider); });
    // The fallback is the opposite of the expected answer, so a failed job can't pass this check.
    EXPECT_EQ(changed.value_or(!step.changed), step.changed);
    auto now = job([&](WriteTx& tx) { return labels::message_label_ids(tx.conn, mid); });
    EXPECT_EQ(now.value_or(std::set<std::int64_t>{}), step.after);
  }
}

TEST_F(LabelMembership, ResolvingCreatesUnknownLabelsOnceAndSkipsBlankIds) {
  const std::int64_t known = db_.add_label(account_, "server", "Known", "Known", 4);
  auto got = job([&](WriteTx& tx) -> Result<std::pair<std::set<std::int64_t>, std::set<std::int64_t>>> {
    // The empty and all-space ids are skipped and "Other" counts once, which leaves three labels:
    // Known, " New " and Other.
    auto first = labels::resolve_remote_labels(tx, account_, {"Known", "", "  ", " New ", "Other", "Other"});
    if (!first) return std::unexpected(first.error());
    // Run in the same transaction, so it must find the row the first call has just made.
    auto second = labels::resolve_remote_labels(tx, account_, {" New "});
    if (!second) return std::unexpected(second.error());
    return std::pair{*first, *second};
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.size(), 3u);
  EXPECT_TRUE(got->first.contains(known));
  EXPECT_EQ(got->second.size(), 1u);
  EXPECT_TRUE(got->first.contains(*got->second.begin()));
  // New labels are server labels named by the id, untrimmed, after the account's last position.
  EXPECT_EQ(db_.rows_of("SELECT remote_id, name, scope, colour, position FROM label WHERE id != " +
                        std::to_string(known) + " ORDER BY id"),
            (std::vector<std::string>{" New | New |server|grey|5", "Other|Other|server|grey|6"}));
  EXPECT_EQ(db_.last_changes.label_accounts, (std::set<std::int64_t>{account_}));
}

TEST_F(LabelMembership, ThreadsOfALabelIncludeTrashAndAreRefreshed) {
  // The message sits only in the trash, which mustn't hide its thread from the lookup by label.
  RemoteMessage a = message("a", kT0, "x", {"TRASH"});
  a.labels = {"Work"};
  const std::int64_t thread = thread_of(insert(a).message_id);
  const std::int64_t work = *db_.int_of("SELECT id FROM label WHERE remote_id = 'Work'");
  auto threads = job([&](WriteTx& tx) { return labels::threads_with_label(tx.conn, work); });
  EXPECT_EQ(threads.value_or(std::set<std::int64_t>{}), (std::set<std::int64_t>{thread}));
  db_.exec("UPDATE label SET name = 'A' WHERE id = " + std::to_string(work));
  job([&](WriteTx& tx) { return labels::refresh_label_threads(tx, work); });
  EXPECT_EQ(db_.last_changes.threads, std::set<std::int64_t>{});  // nothing it shows changed
  // An id without a label is accepted and has no threads to refresh.
  job([&](WriteTx& tx) { return labels::refresh_label_threads(tx, work + 100); });
  expect_index_consistent();
}

}  // namespace
}  // namespace velmorant
