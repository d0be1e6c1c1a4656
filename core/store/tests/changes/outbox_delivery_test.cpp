/*
 * Drives the delivery side of the outbox against a test store and checks which pending_mutation
 * rows are due, how one is claimed, and how it ends up acked, failed or queued again. Most tests
 * insert rows in a chosen state with add_row, call one outbox function inside a write transaction,
 * then read single columns back as text. A row moves from queued to inflight by a claim, and
 * returns to queued through a retry or recovery. Expected retry times are exact sums on a fixed
 * clock, so kNow has to agree with the time the store reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kNow = 1'700'000'000'000;  // the test store's clock

// The helpers write rows with plain SQL instead of going through the calls that normally queue a
// change. That lets a test start from any state, such as inflight or failed, and use target ids
// for which no message was inserted.
class OutboxDelivery : public MailFixture {
 protected:
  // A row with the given kind, state and targets; args are read states of the targets.
  std::int64_t add_row(const std::string& kind, const std::string& state, const std::vector<std::int64_t>& targets,
                       std::int64_t not_before = 0, std::optional<std::int64_t> account = std::nullopt) {
    MessageStateMap args;
    for (std::int64_t t : targets) args[t] = MessageState{MessageState::Read{true}};
    // Builds the targets column as a JSON array by hand: {7, 8} becomes [7,8], and an empty list
    // becomes [], which the creation kinds use.
    std::string ids = "[";
    for (std::size_t i = 0; i < targets.size(); ++i) ids += (i ? "," : "") + std::to_string(targets[i]);
    ids += "]";
    auto id = db_.write([&](WriteTx& tx) -> Result<std::int64_t> {
      auto token = outbox::new_token(tx.conn);
      if (!token) return std::unexpected(token.error());
      // Parameter ?5 is bound to both args and inverse, so the inverse equals the change itself.
      // That is enough for selection and retry tests, which need both columns to parse but never
      // restore a message from them.
      auto ran = tx.conn.execute(
          "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, inverse, state, not_before)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7)",
          *token, account.value_or(account_), kind, ids, outbox::inverse_to_json(args), state, not_before);
      if (!ran) return std::unexpected(ran.error());
      return tx.conn.last_insert_rowid();
    });
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one. After a failure the caller goes on with id 0.
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
  std::vector<std::int64_t> due(std::optional<std::int64_t> account = std::nullopt, std::uint32_t limit = 20) {
    // Selection runs in a write transaction because due_changes can itself change rows: it marks
    // those with unreadable JSON as failed.
    auto got = db_.write([&](WriteTx& tx) { return outbox::due_changes(tx, account, limit); });
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    std::vector<std::int64_t> ids;
    for (const auto& d : got.value_or(std::vector<DueChange>{})) ids.push_back(d.id);
    return ids;
  }
  std::string column(const std::string& name, std::int64_t id) {
    // The name is pasted into the SQL as an identifier, so pass only literal column names. SQL
    // NULL comes back as the text NULL and a missing row as (no row), which keeps the two cases
    // apart in a comparison.
    return db_.text_of("SELECT coalesce(CAST(" + name + " AS TEXT), 'NULL') FROM pending_mutation WHERE id = " +
                       std::to_string(id))
        .value_or("(no row)");
  }
  template <class Op>
  void run(Op op) {
    auto done = db_.write([&](WriteTx& tx) -> Status { return op(tx); });
    // ASSERT here leaves only run, not the test that called it; the test continues with its next
    // statement.
    ASSERT_TRUE(done) << done.error().message;
  }
};

TEST_F(OutboxDelivery, DueSelectionHonoursTimesKindsAndOrder) {
  // One millisecond past the clock is already too early, which pins the boundary of not_before.
  const std::int64_t future = add_row("set_read", "queued", {1}, kNow + 1);
  const std::int64_t a = add_row("set_read", "queued", {2});
  const std::int64_t b = add_row("set_flag", "queued", {3});
  add_row("draft_save", "queued", {4});
  add_row("label_create", "queued", {});
  add_row("folder_create", "queued", {});
  add_row("set_read", "acked", {5});
  add_row("set_read", "failed", {6});
  EXPECT_EQ(due(), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(due(std::nullopt, 1), (std::vector<std::int64_t>{a}));
  EXPECT_EQ(due(account_ + 1), std::vector<std::int64_t>{});
  (void)future;
}

TEST_F(OutboxDelivery, ThirtyDueRowsGiveTheTwentyOldest) {
  std::vector<std::int64_t> ids;
  // Each row gets its own target, 100 to 129, so per-message ordering holds none of them back and
  // only the limit of 20 cuts the list.
  for (int i = 0; i < 30; ++i) ids.push_back(add_row("set_read", "queued", {100 + i}));
  EXPECT_EQ(due(), std::vector<std::int64_t>(ids.begin(), ids.begin() + 20));
}

TEST_F(OutboxDelivery, PerMessageOrderHoldsNewerRowsBack) {
  const std::int64_t older = add_row("set_read", "queued", {7, 8});
  // Shares only message 8 with the older row; one common target is enough to hold the whole row
  // back.
  const std::int64_t newer = add_row("set_read", "queued", {8});
  const std::int64_t other = add_row("set_read", "queued", {9});
  EXPECT_EQ(due(), (std::vector<std::int64_t>{older, other}));
  // Waiting out a retry, in flight: still holding.
  run([&](WriteTx& tx) { return outbox::schedule_retry(tx, older, "busy"); });
  EXPECT_EQ(due(), (std::vector<std::int64_t>{other}));
  db_.exec("UPDATE pending_mutation SET state = 'inflight' WHERE id = " + std::to_string(older));
  EXPECT_EQ(due(), (std::vector<std::int64_t>{other}));
  // Both final states release the newer row, so a change that was given up does not block its
  // message for good.
  for (const char* settled : {"acked", "failed"}) {
    db_.exec("UPDATE pending_mutation SET state = '" + std::string(settled) + "' WHERE id = " + std::to_string(older));
    EXPECT_EQ(due(), (std::vector<std::int64_t>{newer, other})) << settled;
  }
}

TEST_F(OutboxDelivery, CatalogueCreationsHoldTheKindsThatNeedThem) {
  const std::int64_t other_account = db_.add_account("other@example.com", true);
  const std::int64_t create_label = add_row("label_create", "queued", {});
  const std::int64_t label_row = add_row("set_label", "queued", {1});
  const std::int64_t move_row = add_row("move", "queued", {2});
  const std::int64_t other_label_row = add_row("set_label", "queued", {3}, 0, other_account);
  // The pending label creation holds set_label in its own account only. The move does not depend
  // on labels, and the other account has no creation waiting.
  EXPECT_EQ(due(), (std::vector<std::int64_t>{move_row, other_label_row}));
  const std::int64_t create_folder = add_row("folder_create", "queued", {});
  const std::int64_t later_move = add_row("move", "queued", {4});
  const std::int64_t undo_row = add_row("undo", "queued", {5});
  // Only rows newer than the folder creation wait for it: move_row was queued earlier and stays
  // due, while later_move and the undo row are held.
  EXPECT_EQ(due(), (std::vector<std::int64_t>{move_row, other_label_row}));
  db_.exec("UPDATE pending_mutation SET state = 'acked' WHERE id IN (" + std::to_string(create_label) + ", " +
           std::to_string(create_folder) + ")");
  EXPECT_EQ(due(), (std::vector<std::int64_t>{label_row, move_row, other_label_row, later_move, undo_row}));
}

TEST_F(OutboxDelivery, DamagedDueRowIsSetAsideAndTheRestGoesOn) {
  const std::int64_t bad = add_row("set_read", "queued", {1});
  // Has the same target as the damaged row, so it can be due only if that row stops blocking
  // within the same selection.
  const std::int64_t behind = add_row("set_read", "queued", {1});
  const std::int64_t bad_inverse = add_row("set_flag", "queued", {2});
  db_.exec("UPDATE pending_mutation SET args = '{\"1\":' WHERE id = " + std::to_string(bad));
  // This is well-formed JSON but not a usable inverse, so the check covers the shape of the value
  // as well as its syntax.
  db_.exec("UPDATE pending_mutation SET inverse = 'null' WHERE id = " + std::to_string(bad_inverse));
  bool marked = false;
  auto got = db_.write([&](WriteTx& tx) {
    auto d = outbox::due_changes(tx, std::nullopt, 20);
    // The flag is read inside the transaction, after the selection, to show that setting rows
    // aside counts as an outbox change.
    marked = tx.outbox_changed;
    return d;
  });
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().id, behind);
  EXPECT_TRUE(marked);
  for (std::int64_t id : {bad, bad_inverse}) {
    EXPECT_EQ(column("state", id), "failed");
    EXPECT_TRUE(column("last_error", id).starts_with("bad mutation json: ")) << column("last_error", id);
  }
}

TEST_F(OutboxDelivery, ClaimIsACompareAndSetThatSkipsSignedOutAccounts) {
  const std::int64_t row = add_row("set_read", "queued", {1});
  auto claim = [&](std::int64_t id) {
    // A database error counts as true, so it cannot pass for a refused claim in the EXPECT_FALSE
    // checks. For the claim that should succeed, the state check after it gives the proof.
    return db_.write([&](WriteTx& tx) { return outbox::claim(tx, id); }).value_or(true);
  };
  db_.exec("UPDATE account SET signed_out = 1");
  EXPECT_FALSE(claim(row));
  EXPECT_EQ(column("state", row), "queued");
  EXPECT_EQ(column("attempts", row), "0");
  db_.exec("UPDATE account SET signed_out = 0");
  EXPECT_TRUE(claim(row));
  EXPECT_EQ(column("state", row), "inflight");
  // The row is already inflight, so a second claim finds no queued row to take and reports false,
  // as does an id that does not exist.
  EXPECT_FALSE(claim(row));
  EXPECT_FALSE(claim(424242));
}

TEST_F(OutboxDelivery, RetryDelaysDoubleUpTo256Seconds) {
  const std::int64_t row = add_row("set_read", "inflight", {1});
  // The wait is 1000 ms doubled once per earlier attempt, with a ceiling: 0 attempts give 1000, 5
  // give 32000, 8 give 256000, and 9 would give 512000 but stay at 256000.
  const std::vector<std::int64_t> waits = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 256000};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    run([&](WriteTx& tx) { return outbox::schedule_retry(tx, row, "try " + std::to_string(i)); });
    EXPECT_EQ(column("next_attempt_at", row), std::to_string(kNow + waits[i])) << i;
    EXPECT_EQ(column("attempts", row), std::to_string(i + 1));
    EXPECT_EQ(column("state", row), "queued");
    // retry_delay_ms takes the number of attempts before this one, so it is given i while the
    // attempts column already shows i + 1.
    EXPECT_EQ(outbox::retry_delay_ms(static_cast<std::int64_t>(i)), waits[i]);
  }
  EXPECT_EQ(column("last_error", row), "try 9");
  // Retries are timed through next_attempt_at alone; not_before keeps the value the row was queued
  // with.
  EXPECT_EQ(column("not_before", row), "0");
}

TEST_F(OutboxDelivery, DeferredRetryWaitsTheLongerOfBoth) {
  const std::int64_t fresh = add_row("draft_send", "inflight", {1});
  const std::int64_t tried = add_row("draft_send", "inflight", {2});
  // With 5 attempts the normal backoff is 32000 ms, longer than the requested 30000, so it wins.
  // The fresh row's backoff is only 1000, so there the requested delay wins.
  db_.exec("UPDATE pending_mutation SET attempts = 5 WHERE id = " + std::to_string(tried));
  run([&](WriteTx& tx) { return outbox::defer_retry(tx, fresh, "later", 30000); });
  run([&](WriteTx& tx) { return outbox::defer_retry(tx, tried, "later", 30000); });
  EXPECT_EQ(column("next_attempt_at", fresh), std::to_string(kNow + 30000));
  EXPECT_EQ(column("next_attempt_at", tried), std::to_string(kNow + 32000));
}

TEST_F(OutboxDelivery, RecoveryRequeuesInFlightRows) {
  const std::int64_t row = add_row("set_read", "inflight", {1});
  const std::int64_t queued = add_row("set_read", "queued", {2});
  auto n = db_.write([](WriteTx& tx) { return outbox::recover_inflight(tx); });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(column("state", row), "queued");
  EXPECT_EQ(column("attempts", row), "1");
  // Recovery counts the interrupted try as an attempt but sets no waiting time.
  EXPECT_EQ(column("next_attempt_at", row), "NULL");
  EXPECT_EQ(column("last_error", row), "interrupted while inflight");
  EXPECT_EQ(column("attempts", queued), "0");
  run([&](WriteTx& tx) { return outbox::schedule_retry(tx, row, "again"); });
  // The wait is 2000 and not 1000 because the attempt counted by recovery feeds into the backoff.
  EXPECT_EQ(column("next_attempt_at", row), std::to_string(kNow + 2000));
}

TEST_F(OutboxDelivery, GiveUpRestoresOnlyTheRefusedMessages) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(insert(message("m" + std::to_string(i), i + 1, "S" + std::to_string(i))).message_id);
  std::vector<std::int64_t> threads;
  for (auto id : ids) threads.push_back(thread_of(id));
  auto token = db_.write([&](WriteTx& tx) { return outbox::change_threads(tx, threads, {ThreadChange::SetRead{true}}); });
  ASSERT_TRUE(token);
  // count serves here to read a single number, the id of the row that change_threads queued, since
  // that call hands back a token.
  const std::int64_t row = count("SELECT id FROM pending_mutation");
  db_.exec("UPDATE pending_mutation SET last_error = 'earlier'");
  // Only the middle message is named as refused, so its read flag goes back to 0 and the other two
  // keep the change. Passing no error text leaves the stored last_error as it was.
  run([&](WriteTx& tx) { return outbox::fail_mutation(tx, row, std::vector<std::int64_t>{ids[1]}, std::nullopt); });
  EXPECT_EQ(db_.rows_of("SELECT is_read FROM message ORDER BY id"), (std::vector<std::string>{"1", "0", "1"}));
  EXPECT_EQ(column("state", row), "failed");
  EXPECT_EQ(column("last_error", row), "earlier");
  EXPECT_TRUE(db_.last_changes.threads.contains(threads[1]));
  expect_index_consistent();
  // Settling a row that is gone changes nothing and succeeds.
  db_.exec("DELETE FROM pending_mutation");
  run([&](WriteTx& tx) { return outbox::mark_acked(tx, row); });
  run([&](WriteTx& tx) { return outbox::schedule_retry(tx, row, "x"); });
  run([&](WriteTx& tx) { return outbox::fail_mutation(tx, row, std::nullopt, std::string("x")); });
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation"), 0);
}

TEST_F(OutboxDelivery, LongChainsOnOneMessageStayLinear) {
  // 2000 rows on one message: one selection gives the oldest only.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) -> Status {
    for (int i = 0; i < 2000; ++i) {
      // State and inverse are left to the table's defaults. The args text must parse, since a row
      // that does not is marked failed and would not be returned.
      auto ran = tx.conn.execute(
          "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, not_before)"
          " VALUES (?1, ?2, 'set_read', '[1]', '{\"1\":{\"kind\":\"read\",\"value\":true}}', 0)",
          "t" + std::to_string(i), account_);
      if (!ran) return ran;
    }
    return {};
  }));
  EXPECT_EQ(due().size(), 1u);
}

}  // namespace
}  // namespace velmorant
