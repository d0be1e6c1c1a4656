/*
 * Checks what outbox::undo does with a token, depending on how far the change has got. A change
 * still waiting and never tried is dropped locally; one the provider may know of is answered by a
 * new row of kind 'undo' that carries the old state; a send or deletion under way can't be
 * recalled. The tests make changes through outbox::change_threads, set the row's state by SQL to
 * play the delivery, then undo and compare the tables. Later changes to the same messages must
 * survive, and a group token is undone as a whole or not at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/changes/undo.hpp"
#include "velmorant/store/threads/message_removal.hpp"

namespace velmorant {
namespace {

using mail_testing::conversation_message;
using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kNow = 1'700'000'000'000;  // the test store's clock

class Undo : public MailFixture {
 protected:
  // Uses EXPECT because a function that returns a value can't use ASSERT. After a failure the test
  // goes on with an empty token, for which undo gives nothing.
  std::string change(const std::vector<std::int64_t>& threads, const ThreadChange& c) {
    auto token = db_.write([&](WriteTx& tx) { return outbox::change_threads(tx, threads, c); });
    EXPECT_TRUE(token) << (token ? "" : token.error().message);
    return token.value_or("");
  }
  Result<UndoOutcome> undo(const std::string& token) {
    return db_.write([&](WriteTx& tx) { return outbox::undo(tx, token); });
  }
  // Finds a row by the token it was queued under. The tests ask just whether the result is above
  // 0, that is, whether the row still exists.
  std::int64_t row_of(const std::string& token) {
    return count("SELECT id FROM pending_mutation WHERE client_uuid = '" + token + "'");
  }
  std::string text(const std::string& sql) { return db_.text_of(sql).value_or("(none)"); }
  static ThreadChange move_to(ContainerRole role) { return {ThreadChange::Move{Destination{Destination::Role{role}}}}; }
  // Joins the folder ids in ascending order, so a message in folders 3 and 5 gives "3,5".
  std::string containers_of(std::int64_t m) {
    auto rows = db_.rows_of("SELECT container_id FROM message_container WHERE message_id = " + std::to_string(m) +
                            " ORDER BY container_id");
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
  }
};

TEST_F(Undo, ByStateAndKind) {
  struct Case {
    const char* name;
    const char* kind;
    const char* state;
    int attempts;
    UndoOutcome outcome;
    bool row_left;  // the undone row is still there
  };
  // State alone isn't enough: a queued row with one attempt may have reached the provider, so it
  // needs a counter-change, while one with no attempts can just vanish. For a draft_send the same
  // attempt makes it too late. A failed row gives nothing and stays, whatever its kind.
  const std::vector<Case> cases = {
      {"queued, never sent", "set_read", "queued", 0, UndoOutcome::local, false},
      {"waiting for a retry", "set_read", "queued", 1, UndoOutcome::enqueued, false},
      {"in flight", "set_read", "inflight", 0, UndoOutcome::enqueued, false},
      {"acknowledged", "set_read", "acked", 0, UndoOutcome::enqueued, false},
      {"failed", "set_read", "failed", 0, UndoOutcome::nothing, true},
      {"held send", "draft_send", "queued", 0, UndoOutcome::local, false},
      {"send tried once", "draft_send", "queued", 1, UndoOutcome::tooLate, true},
      {"send in flight", "draft_send", "inflight", 0, UndoOutcome::tooLate, true},
      {"deletion acknowledged", "draft_delete", "acked", 0, UndoOutcome::tooLate, true},
      {"failed send", "draft_send", "failed", 0, UndoOutcome::nothing, true},
  };
  const std::int64_t m = insert(message("a", 1)).message_id;
  const std::int64_t thread = thread_of(m);
  for (const Case& c : cases) {
    db_.exec("DELETE FROM pending_mutation; UPDATE message SET is_read = 0");
    const std::string token = change({thread}, {ThreadChange::SetRead{true}});
    // Turns the row into the one the case describes while its args and inverse remain those of a
    // read change. That way is_read shows for every kind, even draft_send, whether the local state
    // was put back.
    db_.exec("UPDATE pending_mutation SET kind = '" + std::string(c.kind) + "', state = '" + c.state +
             "', attempts = " + std::to_string(c.attempts));
    auto got = undo(token);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.outcome) << c.name;
    EXPECT_EQ(row_of(token) > 0, c.row_left) << c.name;
    const bool reverted = c.outcome == UndoOutcome::local || c.outcome == UndoOutcome::enqueued;
    EXPECT_EQ(count("SELECT is_read FROM message"), reverted ? 0 : 1) << c.name;
    // The new row swaps the two sides: its args are the old inverse (false) and its inverse the
    // old args (true). It is due at kNow itself, without the two seconds an ordinary change waits.
    // The query needs no filter because the undone row has been removed.
    if (c.outcome == UndoOutcome::enqueued) {
      EXPECT_EQ(text("SELECT kind || '|' || not_before || '|' || args || '|' || inverse FROM pending_mutation"),
                "undo|" + std::to_string(kNow) + "|{\"" + std::to_string(m) +
                    "\":{\"kind\":\"read\",\"value\":false}}|{\"" + std::to_string(m) +
                    "\":{\"kind\":\"read\",\"value\":true}}")
          << c.name;
    }
    if (reverted) {
      // The message is unread again, and the thread's counter has to follow.
      EXPECT_EQ(count("SELECT unread_count FROM thread"), 1) << c.name;
      auto again = undo(token);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, UndoOutcome::nothing) << c.name;  // a token works once
    }
  }
}

TEST_F(Undo, UnknownTokensAndEmptyChangesGiveNothing) {
  // An empty token, a well-formed one that matches nothing, and one with a quote in it, which must
  // be compared as plain text. None of them is an error.
  for (const char* token : {"", "0123456789abcdef0123456789abcdef", "'; DROP TABLE message; --"}) {
    auto got = undo(token);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, UndoOutcome::nothing);
  }
  auto m = message("a", 1);
  m.read = true;
  // The message was read already, so the change gave a token but stored no row under it.
  const std::string token = change({thread_of(insert(m).message_id)}, {ThreadChange::SetRead{true}});
  EXPECT_EQ(undo(token).value_or(UndoOutcome::tooLate), UndoOutcome::nothing);
}

TEST_F(Undo, DeletedMessageIsSkippedButStillListed) {
  const std::int64_t m = insert(message("a", 1)).message_id;
  const std::int64_t keep = insert(message("b", 2, "Other")).message_id;
  const std::string token = change({thread_of(m), thread_of(keep)}, {ThreadChange::SetFlag{true}});
  // Marked as acknowledged so that the undo has to queue a row whose contents can be examined.
  db_.exec("UPDATE pending_mutation SET state = 'acked'");
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return delete_message(tx, m); }));
  auto got = undo(token);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, UndoOutcome::enqueued);
  const std::string a = std::to_string(m), b = std::to_string(keep);
  // The deleted message stays in targets and inverse, so the row still lists the messages of the
  // change it answers. The local flag is put back on the surviving one.
  EXPECT_EQ(text("SELECT targets FROM pending_mutation"), "[" + a + "," + b + "]");
  EXPECT_EQ(text("SELECT inverse FROM pending_mutation"), "{\"" + a + "\":{\"kind\":\"flag\",\"value\":true},\"" + b +
                                                             "\":{\"kind\":\"flag\",\"value\":true}}");
  EXPECT_EQ(count("SELECT flag_state FROM message WHERE id = " + b), 0);
}

TEST_F(Undo, LaterRowsKeepTheirEffect) {
  // An archive that the provider has, then a queued trash of the same message: undoing the
  // archive keeps the message in Trash locally and tells the provider Trash, not Inbox.
  const std::int64_t m = insert(message("a", 1)).message_id;
  const std::int64_t thread = thread_of(m);
  const std::string archive = change({thread}, move_to(ContainerRole::archive));
  db_.exec("UPDATE pending_mutation SET state = 'acked'");
  const std::string trash = change({thread}, move_to(ContainerRole::trash));
  // When the trash was queued, the message was in Archive, so that was its prior state. Undoing
  // the archive takes this step out of the middle of Inbox, Archive, Trash and leaves Inbox,
  // Trash.
  auto got = undo(archive);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, UndoOutcome::enqueued);
  EXPECT_EQ(containers_of(m), std::to_string(trash_));
  const std::string id = std::to_string(m);
  EXPECT_EQ(text("SELECT args FROM pending_mutation WHERE kind = 'undo'"),
            "{\"" + id + "\":{\"kind\":\"containers\",\"ids\":[" + std::to_string(trash_) + "]}}");
  // The trash row now records Inbox as its prior state: undoing it goes back to the Inbox.
  EXPECT_EQ(text("SELECT inverse FROM pending_mutation WHERE client_uuid = '" + trash + "'"),
            "{\"" + id + "\":{\"kind\":\"containers\",\"ids\":[" + std::to_string(inbox_) + "]}}");
  // The later row keeps its own token and can still be undone after the earlier one.
  ASSERT_TRUE(undo(trash));
  EXPECT_EQ(containers_of(m), std::to_string(inbox_));
  expect_index_consistent();
}

TEST_F(Undo, LaterLabelRowsAreRebuiltOnTheUndoneChange) {
  // Fixed ids make the expected JSON below easy to read.
  db_.exec("INSERT INTO label(id, account_id, scope, name) VALUES (5, 1, 'local', 'five'), (6, 1, 'local', 'six')");
  const std::int64_t m = insert(message("a", 1)).message_id;
  const std::int64_t thread = thread_of(m);
  const std::string add5 = change({thread}, {ThreadChange::SetLabel{5, true}});
  const std::string add6 = change({thread}, {ThreadChange::SetLabel{6, true}});
  // The second row was queued with [5] before and [5,6] after. With label 5 undone it must be
  // rebuilt to [] and [6]; otherwise sending it would bring label 5 back, and so would undoing it.
  auto got = undo(add5);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, UndoOutcome::local);
  const std::string id = std::to_string(m);
  EXPECT_EQ(text("SELECT inverse || '|' || args FROM pending_mutation WHERE client_uuid = '" + add6 + "'"),
            "{\"" + id + "\":{\"kind\":\"labels\",\"ids\":[]}}|{\"" + id + "\":{\"kind\":\"labels\",\"ids\":[6]}}");
  EXPECT_EQ(db_.rows_of("SELECT label_id FROM message_label"), std::vector<std::string>{"6"});
}

TEST_F(Undo, GroupsCombineAndRefuseWhole) {
  const std::int64_t a = insert(message("a", 1)).message_id;
  const std::int64_t b = insert(message("b", 2, "Other")).message_id;
  const std::string local = change({thread_of(a)}, {ThreadChange::SetRead{true}});
  const std::string sent = change({thread_of(b)}, {ThreadChange::SetFlag{true}});
  db_.exec("UPDATE pending_mutation SET state = 'acked' WHERE client_uuid = '" + sent + "'");
  // One member is still queued and the other acknowledged. The group reports the stronger outcome,
  // enqueued, because at least one member needs a row for the provider.
  auto group = db_.write([&](WriteTx& tx) { return outbox::group_tokens(tx.conn, tx.now, {local, sent}); });
  ASSERT_TRUE(group);
  EXPECT_EQ(undo(*group).value_or(UndoOutcome::nothing), UndoOutcome::enqueued);
  // The group's own entry is used up together with its members.
  EXPECT_EQ(count("SELECT count(*) FROM local_undo"), 0);
  EXPECT_EQ(count("SELECT is_read FROM message WHERE id = " + std::to_string(a)), 0);
  EXPECT_EQ(count("SELECT flag_state FROM message WHERE id = " + std::to_string(b)), 0);

  // A member that can no longer be recalled keeps the whole group as it is.
  const std::string read_again = change({thread_of(a)}, {ThreadChange::SetRead{true}});
  const std::string send = change({thread_of(b)}, {ThreadChange::SetFlag{true}});
  // Makes the flag change look like a send in flight, which can't be undone any more.
  db_.exec("UPDATE pending_mutation SET kind = 'draft_send', state = 'inflight' WHERE client_uuid = '" + send + "'");
  auto inner = db_.write([&](WriteTx& tx) { return outbox::group_tokens(tx.conn, tx.now, {send}); });
  ASSERT_EQ(inner.value_or(""), send);  // one token is used unchanged
  // Builds a group inside a group: the first member joins a change that could be undone with an
  // unknown token, the second is the send. The obstacle thus sits after and outside the inner
  // group, so undo has to check all members at every depth before it changes the first one.
  auto nested = db_.write([&](WriteTx& tx) -> Result<std::string> {
    auto g = outbox::group_tokens(tx.conn, tx.now, {send});
    if (!g) return g;
    auto two = outbox::group_tokens(tx.conn, tx.now, {read_again, "unknown"});
    if (!two) return two;
    return outbox::group_tokens(tx.conn, tx.now, {*two, *g});
  });
  ASSERT_TRUE(nested);
  const auto before = db_.rows_of("SELECT * FROM pending_mutation ORDER BY id");
  const std::int64_t groups = count("SELECT count(*) FROM local_undo");
  EXPECT_EQ(undo(*nested).value_or(UndoOutcome::nothing), UndoOutcome::tooLate);
  // Rows, group entries and the read state are all as before, so the same token isn't used up by
  // the refusal.
  EXPECT_EQ(db_.rows_of("SELECT * FROM pending_mutation ORDER BY id"), before);
  EXPECT_EQ(count("SELECT count(*) FROM local_undo"), groups);
  EXPECT_EQ(count("SELECT is_read FROM message WHERE id = " + std::to_string(a)), 1);

  auto empty = db_.write([&](WriteTx& tx) { return outbox::group_tokens(tx.conn, tx.now, {}); });
  ASSERT_TRUE(empty);
  // An empty group is still stored, as an empty JSON array, so the caller gets a real token;
  // undoing it gives nothing.
  EXPECT_EQ(text("SELECT inverse FROM local_undo WHERE token = '" + *empty + "'"), "[]");
  EXPECT_EQ(undo(*empty).value_or(UndoOutcome::tooLate), UndoOutcome::nothing);
}

TEST_F(Undo, DamagedRowsReportTheError) {
  const std::int64_t m = insert(message("a", 1)).message_id;
  const std::string token = change({thread_of(m)}, {ThreadChange::SetRead{true}});
  // Cuts the stored JSON short. The undo must fail with an error instead of treating the row as
  // having nothing to restore.
  db_.exec("UPDATE pending_mutation SET inverse = '{'");
  auto got = undo(token);
  ASSERT_FALSE(got);
  // Compares just the start, because the rest of the message describes the parse failure.
  EXPECT_TRUE(got.error().message.starts_with("bad mutation json: ")) << got.error().message;
  // A group keeps its members in an array, so an object is valid JSON of the wrong shape and is
  // reported as a Store error.
  db_.exec("INSERT INTO local_undo(token, kind, inverse, created_at) VALUES ('g', 'group', '{}', 0)");
  auto group = undo("g");
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error().kind, CoreError::Kind::Store);
  db_.exec("INSERT INTO local_undo(token, kind, inverse, created_at) VALUES ('x', 'other', '{}', 0)");
  EXPECT_EQ(undo("x").value_or(UndoOutcome::tooLate), UndoOutcome::nothing);
  // An entry of a kind that undo doesn't know gives nothing and is left in place, unlike an entry
  // that has been undone.
  EXPECT_EQ(count("SELECT count(*) FROM local_undo WHERE token = 'x'"), 1);
}

}  // namespace
}  // namespace velmorant
