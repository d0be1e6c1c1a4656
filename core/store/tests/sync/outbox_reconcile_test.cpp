/*
 * Checks how queued local changes in pending_mutation are kept in step with message state, through
 * rebase_later_changes, reapply_pending and settle_acked. Each test inserts its rows directly
 * through add_rows, runs the outbox function inside a write transaction, and reads single columns
 * back as text. Rows depend on one another through their ids: args holds the state a row wants,
 * and inverse holds the state it replaced, so an earlier row's args is normally a later row's
 * inverse.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/sync/outbox_reconcile.hpp"
#include "velmorant/store/sync/outbox_records.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;

struct Row {
  std::int64_t id;
  const char* kind;
  const char* state;
  std::string args;
  std::optional<std::string> inverse;
  std::optional<std::int64_t> acked_at = std::nullopt;
};

// Spelled out by hand rather than through inverse_to_json, so comparing a rewritten column with it
// also pins the stored text: read_of(7, true) is {"7":{"kind":"read","value":true}} with no
// spaces.
std::string read_of(std::int64_t m, bool v) {
  return "{\"" + std::to_string(m) + "\":{\"kind\":\"read\",\"value\":" + (v ? "true" : "false") + "}}";
}
std::string flags_of(const std::map<std::int64_t, bool>& values) {
  MessageStateMap map;
  for (const auto& [m, v] : values) map[m] = MessageState{MessageState::Flag{v}};
  return outbox::inverse_to_json(map);
}
std::string labels_of(std::int64_t m, std::set<std::int64_t> ids) {
  MessageStateMap map;
  map[m] = MessageState{MessageState::Labels{std::move(ids)}};
  return outbox::inverse_to_json(map);
}

class OutboxReconcile : public MailFixture {
 protected:
  // The ASSERT leaves only this helper when an insert fails; the calling test carries on with
  // whatever rows it has.
  void add_rows(const std::vector<Row>& rows) {
    ASSERT_TRUE(db_.write([&](WriteTx& tx) -> Status {
      for (const Row& r : rows) {
        // client_uuid is derived from the id, so rows with different ids never share one. An empty
        // inverse or acked_at is stored as NULL.
        auto ran = tx.conn.execute(
            "INSERT INTO pending_mutation(id, client_uuid, account_id, kind, targets, args, inverse, state,"
            " not_before, acked_at) VALUES (?1, ?2, ?3, ?4, '[]', ?5, ?6, ?7, 0, ?8)",
            r.id, "uuid" + std::to_string(r.id), account_, r.kind, r.args, r.inverse, r.state, r.acked_at);
        if (!ran) return ran;
      }
      return {};
    }));
  }
  // Keeps two kinds of absence apart: a NULL column reads as "NULL", while a deleted row reads as
  // "(no row)". The column name is spliced into the SQL because a bound parameter cannot name a
  // column.
  std::string column(const char* name, std::int64_t id) {
    return db_.text_of(std::string("SELECT coalesce(CAST(") + name + " AS TEXT), 'NULL') FROM pending_mutation WHERE id = " +
                       std::to_string(id))
        .value_or("(no row)");
  }
  // The given-up id need not belong to a stored row; it marks the point after which rows count as
  // later. The restored map says what each message went back to.
  Status rebase(std::int64_t given_up, const MessageStateMap& restored) {
    return db_.write([&](WriteTx& tx) { return outbox::rebase_later_changes(tx.conn, given_up, restored); });
  }
};

TEST_F(OutboxReconcile, RebaseRewritesOnlyTheFirstLaterPriorOfAbsoluteStates) {
  // Message 7 goes unread, read (1), unread (2), read (3). Giving up row 1 makes it unread again,
  // so row 2's prior changes from true to false. Row 3's prior is what row 2 writes, which still
  // holds, so it must stay as it is.
  add_rows({{1, "set_read", "inflight", read_of(7, true), read_of(7, false)},
            {2, "set_read", "queued", read_of(7, false), read_of(7, true)},
            {3, "set_read", "queued", read_of(7, true), read_of(7, false)},
            {4, "set_flag", "queued", flags_of({{7, true}}), flags_of({{7, false}})}});
  ASSERT_TRUE(rebase(1, {{7, MessageState{MessageState::Read{false}}}}));
  EXPECT_EQ(column("inverse", 2), read_of(7, false));
  // A read value is absolute, so row 2 keeps asking for unread even though that now equals its
  // prior.
  EXPECT_EQ(column("args", 2), read_of(7, false));
  EXPECT_EQ(column("inverse", 3), read_of(7, false));
  EXPECT_EQ(column("args", 3), read_of(7, true));
  EXPECT_EQ(column("inverse", 4), flags_of({{7, false}}));  // another kind: untouched
}

TEST_F(OutboxReconcile, RebaseRebuildsEveryLaterLabelRowOnTheRestoredSet) {
  // Labels 5 and 8 exclude each other through group 1, while 6 and 9 are free. They are inserted
  // once, since the loop below empties only pending_mutation.
  db_.exec("INSERT INTO label_group(id, account_id, name, exclusive) VALUES (1, 1, 'Status', 1);"
           "INSERT INTO label(id, account_id, scope, name, group_id) VALUES (5, 1, 'local', 'five', 1),"
           " (8, 1, 'local', 'eight', 1), (6, 1, 'local', 'six', NULL), (9, 1, 'local', 'nine', NULL);");
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::set<std::int64_t> restored;
    std::map<std::int64_t, std::pair<std::string, std::string>> expected;  // row -> (inverse, args)
  };
  // A label row stores whole sets, so its real edit is the difference between inverse and args,
  // replayed on the restored set. In the first case row 2 adds 6 and row 3 removes it: on an empty
  // set that gives {} to {6}, then {6} to {}. In the second, row 2 adds 9, so {8} becomes {8, 9}
  // and the given-up label 5 does not return. In the third, the edit leaves {8} as {8}, and the
  // row is still kept.
  const std::vector<Case> cases = {
      {"add then add then remove",
       {{1, "set_label", "inflight", labels_of(7, {5}), labels_of(7, {})},
        {2, "set_label", "queued", labels_of(7, {5, 6}), labels_of(7, {5})},
        {3, "set_label", "queued", labels_of(7, {5}), labels_of(7, {5, 6})}},
       {},
       {{2, {labels_of(7, {}), labels_of(7, {6})}}, {3, {labels_of(7, {6}), labels_of(7, {})}}}},
      {"exclusive sibling comes back",
       {{1, "set_label", "inflight", labels_of(7, {5}), labels_of(7, {8})},
        {2, "set_label", "queued", labels_of(7, {5, 9}), labels_of(7, {5})}},
       {8},
       {{2, {labels_of(7, {8}), labels_of(7, {8, 9})}}}},
      {"adding the sibling back",
       {{1, "set_label", "inflight", labels_of(7, {5}), labels_of(7, {8})},
        {2, "set_label", "queued", labels_of(7, {8}), labels_of(7, {5})}},
       {8},
       {{2, {labels_of(7, {8}), labels_of(7, {8})}}}},
      {"failed, acked and inverse-less rows are never rewritten",
       {{1, "set_label", "inflight", labels_of(7, {5}), labels_of(7, {})},
        {2, "set_label", "failed", labels_of(7, {5, 6}), labels_of(7, {5})},
        {3, "set_label", "acked", labels_of(7, {5, 6}), labels_of(7, {5})},
        {4, "set_label", "queued", labels_of(7, {5, 6}), std::nullopt}},
       {},
       {{2, {labels_of(7, {5}), labels_of(7, {5, 6})}},
        {3, {labels_of(7, {5}), labels_of(7, {5, 6})}},
        {4, {"NULL", labels_of(7, {5, 6})}}}},
  };
  for (const Case& c : cases) {
    // The cases reuse ids from 1 upwards, so rows left from the previous case would collide or be
    // rebased as well.
    db_.exec("DELETE FROM pending_mutation");
    add_rows(c.rows);
    ASSERT_TRUE(rebase(1, {{7, MessageState{MessageState::Labels{c.restored}}}})) << c.name;
    for (const auto& [row, want] : c.expected) {
      EXPECT_EQ(column("inverse", row), want.first) << c.name << " row " << row;
      EXPECT_EQ(column("args", row), want.second) << c.name << " row " << row;
    }
  }
}

TEST_F(OutboxReconcile, RebaseWithNothingRestoredReadsNoRow) {
  // A damaged later row would fail the rebase if it were read.
  add_rows({{2, "set_read", "queued", "{", std::string("{")}});
  EXPECT_TRUE(rebase(1, {}));
  EXPECT_EQ(column("state", 2), "queued");
  // Read, it is set aside as failed with the reader's text instead of failing the rebase.
  ASSERT_TRUE(rebase(1, {{7, MessageState{MessageState::Read{false}}}}));
  EXPECT_EQ(column("state", 2), "failed");
  EXPECT_TRUE(column("last_error", 2).starts_with("bad mutation json: ")) << column("last_error", 2);
}

TEST_F(OutboxReconcile, PendingTargetsAreWrittenBackOldestFirst) {
  const auto id = insert(message("r1", kT0)).message_id;
  // Starts from an empty thread set on every call, so the result names only threads touched by
  // that call. EXPECT is used because ASSERT cannot appear in a lambda that returns a value.
  auto reapply = [&] {
    std::set<std::int64_t> threads;
    auto done = db_.write([&](WriteTx& tx) { return outbox::reapply_pending(tx, {id}, threads); });
    EXPECT_TRUE(done);
    return threads;
  };
  // A catalogue row's arguments are no message map and are never read.
  add_rows({{1, "label_create", "queued", R"({"op":"create"})", std::nullopt},
            {2, "set_read", "queued", read_of(id, true), read_of(id, false)}});
  EXPECT_EQ(reapply(), (std::set<std::int64_t>{thread_of(id)}));
  EXPECT_EQ(count("SELECT is_read FROM message"), 1);

  // These join rows 1 and 2. Row 3 is in flight and newer than row 2, so its unread value wins.
  // Row 4 is acked and not written back; had it been, is_read would end as 1.
  add_rows({{3, "set_read", "inflight", read_of(id, false), read_of(id, true)},
            {4, "set_read", "acked", read_of(id, true), read_of(id, false)}});
  reapply();
  EXPECT_EQ(count("SELECT is_read FROM message"), 0);

  // Well-formed JSON, but an array instead of a map keyed by message, so the shape alone gets the
  // row refused.
  add_rows({{5, "set_read", "queued", "[1]", std::nullopt}});
  std::set<std::int64_t> threads;
  const auto bad = db_.write([&](WriteTx& tx) { return outbox::reapply_pending(tx, {id}, threads); });
  ASSERT_TRUE(bad);  // the damaged row is set aside, the others still apply
  EXPECT_EQ(column("state", 5), "failed");
  EXPECT_TRUE(column("last_error", 5).starts_with("bad mutation json: "));
}

TEST_F(OutboxReconcile, AcknowledgedRowsSettleWhenConfirmedOrTooOld) {
  const std::int64_t now = 1'700'000'000'000;  // the test store's clock
  db_.exec("INSERT INTO label(id, account_id, scope, name) VALUES (3, 1, 'server', 'three'),"
           " (12, 1, 'local', 'twelve')");
  // Row 1 covers two messages so that it can be confirmed in halves. Rows 3 and 4 sit on either
  // side of the age limit: 300000 ms after the acknowledgement a row stays, 300001 ms after it is
  // dropped.
  add_rows({{1, "set_flag", "acked", flags_of({{7, true}, {8, true}}), std::nullopt, now},
            {2, "set_label", "acked", labels_of(7, {3, 12}), std::nullopt, now},
            {3, "set_read", "acked", read_of(9, true), std::nullopt, now - 300000},
            {4, "set_read", "acked", read_of(9, true), std::nullopt, now - 300001},
            {5, "draft_send", "acked", R"({"9":{"kind":"draft","remote_id":"d"}})", std::nullopt, now},
            {6, "set_read", "queued", read_of(7, true), std::nullopt}});
  // Returns the transaction's outbox_changed flag, which is separate from whether the call
  // succeeded.
  auto settle = [&](const std::map<std::int64_t, SyncedState>& synced) {
    bool changed = false;
    EXPECT_TRUE(db_.write([&](WriteTx& tx) -> Status {
      auto ok = outbox::settle_acked(tx, synced);
      changed = tx.outbox_changed;
      return ok;
    }));
    return changed;
  };

  SyncedState seven;
  seven.flagged = true;
  seven.labels = std::set<std::int64_t>{3, 12};  // a local label is never reported: no match
  EXPECT_TRUE(settle({{7, seven}}));
  // Message 7 is confirmed and leaves the args; the row lives on for message 8.
  EXPECT_EQ(column("args", 1), flags_of({{8, true}}));
  // Row 2 wants {3, 12}, but only the server label 3 can be confirmed, so a report of {3, 12}
  // differs from the expected {3}. The later report of {3} settles the row.
  EXPECT_EQ(column("args", 2), labels_of(7, {3, 12}));
  EXPECT_EQ(column("id", 3), "3");
  EXPECT_EQ(column("id", 4), "(no row)");
  EXPECT_EQ(column("id", 5), "5");
  EXPECT_EQ(column("id", 6), "6");

  SyncedState eight;
  eight.flagged = true;
  // Reset first, so that the flag set for the earlier call does not carry over.
  seven = SyncedState{};
  seven.labels = std::set<std::int64_t>{3};
  seven.read = false;  // carries no flag value: never confirms a flag
  EXPECT_TRUE(settle({{7, seven}, {8, eight}}));
  // Message 8 was the last one row 1 waited for, so the row itself goes.
  EXPECT_EQ(column("id", 1), "(no row)");
  EXPECT_EQ(column("id", 2), "(no row)");

  // Nothing confirmed and nothing old enough: the rows stay and the outbox is unchanged.
  EXPECT_FALSE(settle({{9, eight}}));
  // Rows 3, 5 and 6 remain. Row 3 targets message 9 too, but wants a read value and the report
  // carries only a flag.
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation"), 3);
}

}  // namespace
}  // namespace velmorant
