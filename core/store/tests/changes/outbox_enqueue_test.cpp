/*
 * Checks how a change to whole threads becomes one row in pending_mutation plus the matching local
 * edit. Each test stores messages through the fixture, calls outbox::enqueue_change inside a
 * write, and reads the newest row back as text beside the message, label and folder tables. A row
 * holds the target message ids, args with the state after the change and inverse with the state
 * before it, so both directions can be compared as JSON. Refused changes must return a definite
 * error and leave no row. The archive and folder-move rules are run again on an account whose
 * membership is 'exclusive', where the outcome differs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/changes/outbox.hpp"

namespace velmorant {
namespace {

using mail_testing::conversation_message;
using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kNow = 1'700'000'000'000;  // the test store's clock

class OutboxEnqueue : public MailFixture {
 protected:
  // Takes the change ahead of the exclusions, unlike enqueue_change, so that excluded and source
  // can default to "nothing left out" and "no source folder". Each call is a write of its own, so
  // two calls in one test act one after the other on stored state.
  Result<std::string> enqueue(const std::vector<std::int64_t>& threads, const ThreadChange& change,
                              std::vector<std::int64_t> excluded = {}, std::optional<std::int64_t> source = {}) {
    return db_.write([&](WriteTx& tx) { return outbox::enqueue_change(tx, threads, excluded, change, source); });
  }
  std::int64_t rows() { return count("SELECT count(*) FROM pending_mutation"); }
  // Reads the row with the highest id, so a test must look before it queues another change. The
  // cast lets numbers and JSON be compared as strings, and an SQL NULL ("NULL") stays distinct
  // from an empty table ("(no row)"). The column text goes straight into the statement, so it has
  // to be a valid SQL expression.
  std::string row_column(const std::string& column) {
    return db_.text_of("SELECT coalesce(CAST(" + column + " AS TEXT), 'NULL') FROM pending_mutation ORDER BY id DESC LIMIT 1")
        .value_or("(no row)");
  }
  // Returns the full folder set in id order. Comparing it with a one-element vector therefore also
  // proves that the message is in no second folder.
  std::vector<std::string> containers_of(std::int64_t message) {
    return db_.rows_of("SELECT container_id FROM message_container WHERE message_id = " + std::to_string(message) +
                       " ORDER BY container_id");
  }
  // Names the destination by role instead of folder id, which lets a test ask for an archive
  // folder that the account doesn't have.
  static ThreadChange move_to(ContainerRole role) { return {ThreadChange::Move{Destination{Destination::Role{role}}}}; }
};

TEST_F(OutboxEnqueue, MarkingReadThreadsThatAreReadWritesNothingButGivesAToken) {
  auto m = message("a", 1);
  m.read = true;
  const std::int64_t thread = thread_of(insert(m).message_id);
  const std::int64_t before = count("SELECT total_changes()");
  auto token = enqueue({thread}, {ThreadChange::SetRead{true}});
  ASSERT_TRUE(token) << token.error().message;
  // Even with nothing to do the caller gets a well-formed token of 32 lowercase hex digits. It
  // matches no row, and undoing such a token answers UndoOutcome::nothing.
  EXPECT_EQ(token->size(), 32u);
  EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rows(), 0);
  // A change without effect must not report the thread as changed either.
  EXPECT_TRUE(db_.last_changes.threads.empty());
  (void)before;
}

TEST_F(OutboxEnqueue, ReadChangeQueuesTargetsAndPriorsDueInTwoSeconds) {
  const std::int64_t a = insert(conversation_message("root", 1)).message_id;
  const std::int64_t b = insert(conversation_message("r1", 2)).message_id;
  const std::int64_t thread = thread_of(a);
  ASSERT_EQ(thread_of(b), thread);
  // Set by SQL so that this message is already read and no row is queued for it. The thread then
  // has one message that needs the change and one that doesn't.
  db_.exec("UPDATE message SET is_read = 1 WHERE id = " + std::to_string(b));
  auto token = enqueue({thread}, {ThreadChange::SetRead{true}});
  ASSERT_TRUE(token);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(row_column("client_uuid"), *token);
  EXPECT_EQ(row_column("kind"), "set_read");
  // Only the unread message is a target. The one that was read beforehand must stay out, or an
  // undo would mark it unread although this change never touched it.
  EXPECT_EQ(row_column("targets"), "[" + std::to_string(a) + "]");
  // args and inverse are keyed by message id and hold whole states: true is what the change sets,
  // false is what was there before.
  EXPECT_EQ(row_column("args"), "{\"" + std::to_string(a) + "\":{\"kind\":\"read\",\"value\":true}}");
  EXPECT_EQ(row_column("inverse"), "{\"" + std::to_string(a) + "\":{\"kind\":\"read\",\"value\":false}}");
  EXPECT_EQ(row_column("state"), "queued");
  // The row falls due 2000 ms after the store's clock, at 1'700'000'002'000. Until it is sent, an
  // undo can drop it locally without queueing a second row.
  EXPECT_EQ(row_column("not_before"), std::to_string(kNow + 2000));
  // The local tables change at once, without waiting for delivery: one message was read before,
  // the other is now, so the thread's unread count is 0.
  EXPECT_EQ(count("SELECT unread_count FROM thread WHERE id = " + std::to_string(thread)), 0);
  EXPECT_TRUE(db_.last_changes.threads.contains(thread));
  expect_index_consistent();
}

TEST_F(OutboxEnqueue, TargetsListMessagesAscendingWithoutSpaces) {
  std::vector<std::int64_t> threads;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto got = insert(message("m" + std::to_string(i), i + 1, "Subject " + std::to_string(i)));
    ids.push_back(got.message_id);
    threads.insert(threads.begin(), thread_of(got.message_id));  // newest thread first
  }
  ASSERT_TRUE(enqueue(threads, {ThreadChange::SetFlag{true}}));
  // The threads went in as third, second, first, yet the ids are expected as first, second, third.
  // The order comes from the message ids and not from the argument, and the text has no space
  // after a comma.
  EXPECT_EQ(row_column("targets"),
            "[" + std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," + std::to_string(ids[2]) + "]");
}

TEST_F(OutboxEnqueue, RefusalsChangeNothing) {
  const std::int64_t mine = thread_of(insert(message("a", 1)).message_id);
  const std::int64_t other_account = db_.add_account("other@example.com", true);
  db_.add_container(other_account, "INBOX2", "inbox");
  // Builds a thread in a second account step by step, because the account id has to be passed to
  // insert_message. All failures, and a message without a thread, end up as -1, which the
  // assertion after it catches.
  const std::int64_t other = db_.write([&](WriteTx& tx) -> Result<std::int64_t> {
    std::set<std::int64_t> touched;
    auto m = message("b", 2, "Other", {"INBOX2"});
    auto got = threading::insert_message(tx, other_account, true, ThreadHint::HintOnly, m, touched);
    if (!got) return std::unexpected(got.error());
    // insert_message reports the threads it touched and leaves their aggregates to the caller, so
    // each is refreshed before the write ends.
    for (auto t : touched) {
      if (auto ok = aggregate::refresh_thread(tx, t); !ok) return std::unexpected(ok.error());
    }
    auto thread = tx.conn.query_int64("SELECT thread_id FROM message WHERE id = ?1", got->message_id);
    if (!thread) return std::unexpected(thread.error());
    return thread->value_or(-1);
  }).value_or(-1);
  ASSERT_GT(other, 0);
  const std::int64_t sent_only = thread_of(insert(message("s", 3, "Sent one", {"SENT"})).message_id);
  const std::int64_t user_folder = db_.add_container(account_, "Receipts");
  const std::int64_t other_folder = db_.add_container(other_account, "Theirs");
  const std::int64_t snoozed = db_.add_container(account_, "SNOOZED", "snoozed");

  struct Case {
    const char* name;
    std::vector<std::int64_t> threads;
    ThreadChange change;
    CoreError::Kind kind;
    std::string text;
  };
  // An empty text is an expectation too: those errors must carry an empty message. The folder
  // cases differ in kind: an id that doesn't exist is NotFound, while an existing folder that
  // can't take the mail is InvalidArgument.
  const std::vector<Case> cases = {
      {"no such thread", {99999}, {ThreadChange::SetRead{true}}, CoreError::Kind::NotFound, ""},
      {"threads span accounts", {mine, other}, {ThreadChange::SetRead{true}}, CoreError::Kind::InvalidArgument,
       "threads span accounts"},
      {"folder of another account", {mine}, {ThreadChange::Move{Destination{Destination::Folder{other_folder}}}},
       CoreError::Kind::InvalidArgument, "the folder belongs to another account"},
      {"no such folder", {mine}, {ThreadChange::Move{Destination{Destination::Folder{424242}}}},
       CoreError::Kind::NotFound, ""},
      {"into sent", {mine}, {ThreadChange::Move{Destination{Destination::Folder{sent_}}}},
       CoreError::Kind::InvalidArgument, "mail can't be moved into that folder"},
      {"into drafts", {mine}, {ThreadChange::Move{Destination{Destination::Folder{drafts_}}}},
       CoreError::Kind::InvalidArgument, "mail can't be moved into that folder"},
      {"into snoozed", {mine}, {ThreadChange::Move{Destination{Destination::Folder{snoozed}}}},
       CoreError::Kind::InvalidArgument, "mail can't be moved into that folder"},
      {"to a label", {mine}, {ThreadChange::Move{Destination{Destination::Label{1}}}},
       CoreError::Kind::InvalidArgument, "a label is not a place to move to"},
      {"unknown label", {mine}, {ThreadChange::SetLabel{777, true}}, CoreError::Kind::NotFound, ""},
  };
  (void)sent_only;
  (void)user_folder;
  // Taken after the whole setup and compared once after the loop. All cases share this database,
  // so a write by any one of them shows up at the end, though without the name of the case.
  const auto before = db_.rows_of("SELECT id, is_read, flag_state FROM message ORDER BY id");
  for (const Case& c : cases) {
    auto got = enqueue(c.threads, c.change);
    // Stops at the first change that is wrongly accepted, since the result has no error to read
    // then.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_EQ(got.error().message, c.text) << c.name;
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(db_.rows_of("SELECT id, is_read, flag_state FROM message ORDER BY id"), before);
}

TEST_F(OutboxEnqueue, LabelsNeverGoOnDrafts) {
  const std::int64_t label = db_.add_label(account_, "local", std::nullopt, "Mine");
  const std::int64_t draft = insert(conversation_message("root", 1, {"DRAFTS"}, true)).message_id;
  const std::int64_t thread = thread_of(draft);
  // The thread exists but holds nothing except a draft, so no message is left to label and the
  // answer is NotFound, not an empty success with a token.
  auto refused = enqueue({thread}, {ThreadChange::SetLabel{label, true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreError::Kind::NotFound);

  const std::int64_t received = insert(conversation_message("r1", 2)).message_id;
  ASSERT_EQ(thread_of(received), thread);
  // The same call succeeds once a received message has joined the thread. The draft is passed over
  // silently: one target, and one row in message_label.
  ASSERT_TRUE(enqueue({thread}, {ThreadChange::SetLabel{label, true}}));
  EXPECT_EQ(row_column("targets"), "[" + std::to_string(received) + "]");
  EXPECT_EQ(count("SELECT count(*) FROM message_label"), 1);
}

TEST_F(OutboxEnqueue, ExclusiveGroupLabelReplacesItsSiblingInOneRow) {
  db_.exec("INSERT INTO label_group(id, account_id, name, exclusive) VALUES (1, 1, 'Priority', 1)");
  const std::int64_t now_label = db_.add_label(account_, "local", std::nullopt, "Now");
  const std::int64_t later = db_.add_label(account_, "local", std::nullopt, "Later");
  // Puts both labels into the exclusive group, which may hold one label per message.
  db_.exec("UPDATE label SET group_id = 1");
  const std::int64_t m = insert(message("a", 1)).message_id;
  db_.exec("INSERT INTO message_label(message_id, label_id) VALUES (" + std::to_string(m) + ", " +
           std::to_string(later) + ")");
  // Asks for "Now" alone; that "Later" has to go follows from the group.
  ASSERT_TRUE(enqueue({thread_of(m)}, {ThreadChange::SetLabel{now_label, true}}));
  const std::string id = std::to_string(m);
  // The ids are the message's complete label set, not the difference. One row can thus record the
  // swap: args holds "Now", inverse holds "Later", and undoing it needs no second row for the
  // removed sibling.
  EXPECT_EQ(row_column("args"), "{\"" + id + "\":{\"kind\":\"labels\",\"ids\":[" + std::to_string(now_label) + "]}}");
  EXPECT_EQ(row_column("inverse"), "{\"" + id + "\":{\"kind\":\"labels\",\"ids\":[" + std::to_string(later) + "]}}");
  EXPECT_EQ(db_.rows_of("SELECT label_id FROM message_label"), std::vector<std::string>{std::to_string(now_label)});
}

TEST_F(OutboxEnqueue, ArchiveWithoutArchiveFolder) {
  db_.exec("DELETE FROM container WHERE role = 'archive'");
  const std::int64_t m = insert(message("a", 1)).message_id;
  const std::int64_t user_folder = db_.add_container(account_, "Receipts");
  // Gives the message a second folder beside the Inbox, which this account type allows.
  db_.exec("INSERT INTO message_container(message_id, container_id) VALUES (" + std::to_string(m) + ", " +
           std::to_string(user_folder) + ")");
  // With no archive folder, archiving here means leaving the Inbox. The user's own folder is kept,
  // so the message still has a place.
  ASSERT_TRUE(enqueue({thread_of(m)}, move_to(ContainerRole::archive)));
  EXPECT_EQ(containers_of(m), std::vector<std::string>{std::to_string(user_folder)});  // place folders gone
  expect_index_consistent();
}

class ExclusiveOutboxEnqueue : public OutboxEnqueue {
 protected:
  // Changes the account row and the fixture's multi_ together, so that the two agree before the
  // test body runs.
  ExclusiveOutboxEnqueue() { db_.exec("UPDATE account SET membership = 'exclusive'"); multi_ = false; }
};

TEST_F(ExclusiveOutboxEnqueue, ArchiveWithoutArchiveFolderIsNotConfigured) {
  db_.exec("DELETE FROM container WHERE role = 'archive'");
  const std::int64_t m = insert(message("a", 1)).message_id;
  // The setup matches the test above except for the membership. Here the message needs a folder to
  // go to, so the change is refused and the error text names what is missing.
  auto got = enqueue({thread_of(m)}, move_to(ContainerRole::archive));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(got.error().message, "archive folder");
}

TEST_F(ExclusiveOutboxEnqueue, FolderMoveLeavesSentAndDraftsAndHonoursTheSourceFolder) {
  const std::int64_t received = insert(conversation_message("root", 1)).message_id;
  const std::int64_t mine = insert(conversation_message("r1", 2, {"SENT"})).message_id;
  const std::int64_t draft = insert(conversation_message("r2", 3, {"DRAFTS"}, true)).message_id;
  const std::int64_t thread = thread_of(received);
  const std::int64_t receipts = db_.add_container(account_, "Receipts");
  // Without a source folder the move covers the received message and passes over the ones in Sent
  // and Drafts, although all three share the thread.
  ASSERT_TRUE(enqueue({thread}, {ThreadChange::Move{Destination{Destination::Folder{receipts}}}}));
  EXPECT_EQ(containers_of(received), std::vector<std::string>{std::to_string(receipts)});
  EXPECT_EQ(containers_of(mine), std::vector<std::string>{std::to_string(sent_)});
  EXPECT_EQ(containers_of(draft), std::vector<std::string>{std::to_string(drafts_)});

  // With Sent as the source only the message in Sent moves.
  ASSERT_TRUE(enqueue({thread}, move_to(ContainerRole::trash), {}, sent_));
  // In an exclusive account the move replaces the folder, so Trash is the only one left. The
  // received message keeps the folder from the first move because it isn't in the source folder.
  EXPECT_EQ(containers_of(mine), std::vector<std::string>{std::to_string(trash_)});
  EXPECT_EQ(containers_of(received), std::vector<std::string>{std::to_string(receipts)});
  expect_index_consistent();
}

TEST_F(OutboxEnqueue, CurrentStateOfAMissingMessage) {
  // A message that doesn't exist has no read value to return, so this is an error of kind Store.
  auto read = db_.write([](WriteTx& tx) { return outbox::current_state(tx.conn, 4242, StateKind::read); });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CoreError::Kind::Store);
  // A folder set is a list, and no rows make an empty list. The same missing id therefore succeeds
  // here, so a caller can't use this kind to test whether a message exists.
  auto in = db_.write([](WriteTx& tx) { return outbox::current_state(tx.conn, 4242, StateKind::containers); });
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, MessageState{MessageState::Containers{}});
}

TEST_F(OutboxEnqueue, ExcludedMessagesStayAsTheyAre) {
  const std::int64_t a = insert(conversation_message("root", 1)).message_id;
  const std::int64_t b = insert(conversation_message("r1", 2)).message_id;
  // Both messages are unflagged and would qualify, so it is the exclusion list alone that keeps
  // the first one out of the targets and its flag at 0.
  ASSERT_TRUE(enqueue({thread_of(a)}, {ThreadChange::SetFlag{true}}, {a}));
  EXPECT_EQ(row_column("targets"), "[" + std::to_string(b) + "]");
  EXPECT_EQ(count("SELECT flag_state FROM message WHERE id = " + std::to_string(a)), 0);
}

}  // namespace
}  // namespace velmorant
