/*
 * Checks the draft part of the outbox: which pending_mutation rows are handed out as due, how a
 * provider's ids are written onto a draft, and what becomes of a draft when its save or send fails
 * or goes stale. Tests open drafts through the fixture, call the store inside write transactions,
 * and use raw SQL to plant or age rows. Draft, message, thread, attachment and outbox rows all
 * live in one database, so a test often checks several tables after a single call. Time is the
 * fixture's clock, which moves when a test sets it.
 */
#include "velmorant/store/drafts/draft_work.hpp"

#include <gtest/gtest.h>

#include "drafts/draft_fixture.hpp"
#include "velmorant/store/drafts/draft_files.hpp"
#include "velmorant/store/threads/message_removal.hpp"

namespace velmorant {
namespace {

using draft_testing::DraftDriver;
using draft_testing::DraftFixture;
using draft_testing::FakeDraftProvider;

class DraftWork : public DraftFixture {
 protected:
  // Runs in a write transaction because due_work can change rows while it reads: a row it can't
  // parse is marked failed. The limit of 10 is above what these tests queue.
  Result<std::vector<DueDraftWork>> due() {
    return db_.write([&](WriteTx& tx) { return drafts::due_work(tx, account_, 10); });
  }
  // Keeps the order due_work returned. An error is recorded as a test failure before the empty
  // list comes back, so a check for no due rows can't pass on an error.
  std::vector<std::int64_t> due_rows() {
    std::vector<std::int64_t> out;
    auto got = due();
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    for (const auto& w : got.value_or(std::vector<DueDraftWork>{})) out.push_back(w.mutation);
    return out;
  }
  // A draft with one stored edit and its queued save (due at once).
  std::pair<std::int64_t, std::int64_t> edited_draft() {
    const std::int64_t id = open_new();
    EXPECT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x")); }));
    // There is no WHERE clause, so this clears the delay of every outbox row. Rows that need a
    // time of their own must be set up afterwards.
    db_.exec("UPDATE pending_mutation SET not_before = 0");
    // The save was queued last, so the highest id is its row.
    return {id, count("SELECT max(id) FROM pending_mutation")};
  }
  // Values are pasted into the SQL text, so none may hold a single quote. A random client_uuid
  // keeps rows distinct, and not_before 0 leaves state, order and uploads to decide whether the
  // row is due.
  std::int64_t add_row(const std::string& kind, const std::string& targets, const std::string& args,
                       const std::string& state = "queued") {
    db_.exec("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before) VALUES "
             "(lower(hex(randomblob(16))), " + std::to_string(account_) + ", '" + kind + "', '" + targets + "', '" +
             args + "', '" + state + "', 0)");
    return count("SELECT max(id) FROM pending_mutation");
  }
};

TEST_F(DraftWork, DueWorkNamesTheDraftAndItsHandle) {
  auto [id, save] = edited_draft();
  auto got = due();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (DueDraftWork{save, "draft_save", 0, id, std::nullopt}));
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::record_handle(tx, id, {"pd", "pm", std::nullopt, std::nullopt}); }));
  // Asking for due work doesn't claim it, so the same save comes back, now with the draft and
  // message ids just recorded.
  EXPECT_EQ(due()->at(0).handle, std::make_pair(std::string("pd"), std::string("pm")));
  // The provider lost it: no handle, and the message has its local id again.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::forget_provider_handle(tx, id); }));
  EXPECT_EQ(due()->at(0).handle, std::nullopt);
  EXPECT_EQ(load(id).remote_id, "local:" + draft_text(id, "client_uuid"));
  EXPECT_EQ(draft_int(id, "synced_rev"), 0);
}

TEST_F(DraftWork, DueWorkKeepsQueueOrderPerMessageAndWaitsForUploads) {
  auto [id, save] = edited_draft();
  const std::int64_t message = load(id).message_id;
  const std::string targets = "[" + std::to_string(message) + "]";
  // An older unfinished change of the same message holds the save back.
  db_.exec("UPDATE pending_mutation SET id = 1000 WHERE id = " + std::to_string(save));
  // Id 999 is below the save's new id 1000, which makes the move the older change. It is inflight,
  // so it isn't due itself and yet still blocks.
  db_.exec("INSERT INTO pending_mutation(id, client_uuid, account_id, kind, targets, args, state, not_before) VALUES "
           "(999, 'mv', " + std::to_string(account_) + ", 'move', '" + targets + "', '{}', 'inflight', 0)");
  EXPECT_TRUE(due_rows().empty());
  // Acked counts as finished, so the save behind it is released.
  db_.exec("UPDATE pending_mutation SET state = 'acked' WHERE id = 999");
  EXPECT_EQ(due_rows(), std::vector<std::int64_t>{1000});

  // A send waits while a file of its draft is uploading or waiting to.
  db_.exec("DELETE FROM pending_mutation; INSERT INTO blob(sha256, size, last_access) VALUES ('s', 1, 0);"
           "INSERT INTO draft_attachment(draft_id, sha256, filename, size, state) VALUES (" + std::to_string(id) +
           ", 's', 'f', 1, 'uploading')");
  const std::int64_t send = add_row("draft_send", targets, "{\"" + std::to_string(message) + "\":{\"kind\":\"containers\",\"ids\":[]}}");
  EXPECT_TRUE(due_rows().empty());
  // A failed file doesn't hold the send back; only uploading and pending do.
  for (const char* state : {"done", "failed"}) {
    db_.exec(std::string("UPDATE draft_attachment SET state = '") + state + "'");
    EXPECT_EQ(due_rows(), std::vector<std::int64_t>{send}) << state;
  }
  db_.exec("UPDATE draft_attachment SET state = 'pending'");
  EXPECT_TRUE(due_rows().empty());
  // Not before its time, nor before its retry.
  db_.exec("UPDATE draft_attachment SET state = 'done'; UPDATE pending_mutation SET next_attempt_at = " +
           std::to_string(db_.now() + 1));
  // The files are done and not_before is 0, so next_attempt_at, one tick ahead of the clock, is
  // all that keeps the send back.
  EXPECT_TRUE(due_rows().empty());
}

TEST_F(DraftWork, DamagedAndEmptyRows) {
  auto [id, save] = edited_draft();
  const std::int64_t message = load(id).message_id;
  const std::string targets = "[" + std::to_string(message) + "]";
  // Moving the save to 1000 leaves lower ids free, so that each planted row is older than it.
  db_.exec("UPDATE pending_mutation SET id = 1000 WHERE id = " + std::to_string(save));
  // Row 998 is readable but names no message, 999 has unreadable args for the save's own message,
  // and 997 has unreadable targets. State is left to the column default, which is queued.
  db_.exec("INSERT INTO pending_mutation(id, client_uuid, account_id, kind, targets, args, not_before) VALUES "
           "(998, 'empty', " + std::to_string(account_) + ", 'draft_save', '[]', '{}', 0),"
           "(999, 'bad', " + std::to_string(account_) + ", 'draft_save', '" + targets + "', '{oops', 0),"
           "(997, 'badtargets', " + std::to_string(account_) + ", 'draft_delete', '[x', '{nope', 0)");
  // The damaged rows are set aside with the reader's text; the save behind one of them is due.
  EXPECT_EQ(due_rows(), std::vector<std::int64_t>{1000});
  // The prefix is 16 characters long, so the parser's own wording after it isn't pinned. Row 998
  // isn't damaged: it stays queued without an error and is simply not returned.
  EXPECT_EQ(db_.rows_of("SELECT id, state, substr(last_error, 1, 16) FROM pending_mutation WHERE id < 1000 ORDER BY id"),
            (std::vector<std::string>{"997|failed|bad draft json: ", "998|queued|NULL", "999|failed|bad draft json: "}));
  // A deletion whose draft is gone comes without one and is dropped.
  db_.exec("DELETE FROM pending_mutation");
  add_row("draft_delete", "[424242]", "{\"424242\":{\"kind\":\"containers\",\"ids\":[]}}");
  FakeDraftProvider provider;
  // The run still reports the deletion as handled, and its row is gone afterwards, so it can't
  // come up again.
  EXPECT_EQ(DraftDriver(db_, provider).run(account_), std::vector<std::string>{"draft_delete"});
  EXPECT_EQ(outbox_rows("kind = 'draft_delete'"), 0);
}

TEST_F(DraftWork, AdoptingTheProviderIdReplacesASyncedCopy) {
  for (bool reliable : {false, true}) {
    SCOPED_TRACE(reliable);
    // Each pass sets the thread_hint capability and empties the outbox left by the pass before.
    db_.exec(std::string("UPDATE account SET capabilities = '{\"thread_hint\":\"") +
             (reliable ? "reliable" : "none") + "\"}'; DELETE FROM pending_mutation");
    const std::int64_t id = open_new();
    const DraftRecord d = load(id);
    // The flag becomes 0 or 1 in the ids, giving copy0 and T0, then copy1 and T1, so the two
    // passes don't share messages or threads at the provider.
    auto copy = mail_testing::message("copy" + std::to_string(reliable), 5000, "Copy", {"DRAFTS"});
    copy.provider_thread_id = "T" + std::to_string(reliable);
    const std::int64_t copy_id = insert(copy).message_id;
    const std::int64_t copy_thread = thread_of(copy_id);
    auto other = mail_testing::message("other" + std::to_string(reliable), 6000, "Other");
    other.provider_thread_id = copy.provider_thread_id;
    const std::int64_t other_id = insert(other).message_id;
    ASSERT_TRUE(db_.write([&](WriteTx& tx) {
      // The remote id recorded here already belongs to the synced copy. The draft's message takes
      // it over, along with the copy's provider thread id, and the copy's row goes away.
      return drafts::record_handle(tx, id, {"pd", copy.remote_id, std::string("v"), std::nullopt});
    }));
    EXPECT_EQ(count("SELECT count(*) FROM message WHERE id = " + std::to_string(copy_id)), 0);
    EXPECT_EQ(db_.rows_of("SELECT remote_id, provider_thread_id FROM message WHERE id = " + std::to_string(d.message_id)),
              std::vector<std::string>{copy.remote_id + "|" + *copy.provider_thread_id});
    EXPECT_EQ(draft_text(id, "provider_draft_id") + draft_text(id, "provider_version"), "pdv");
    EXPECT_EQ(draft_int(id, "synced_rev"), 0);
    // Under a reliable hint the draft must join the local thread of the other message with the
    // same provider thread id. Without one, the local thread isn't checked.
    if (reliable) {
      EXPECT_EQ(thread_of(d.message_id), thread_of(other_id));
    }
    // If the copy shared a thread with the other message, that thread still has a member.
    // Otherwise the copy's thread is left empty and must be removed with it.
    if (copy_thread != thread_of(other_id)) {
      EXPECT_EQ(count("SELECT count(*) FROM thread WHERE id = " + std::to_string(copy_thread)), 0);
    }
    // The same id again keeps the provider thread id; another one clears it.
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::record_handle(tx, id, {"pd", copy.remote_id, {}, {}}); }));
    EXPECT_EQ(message_int(d.message_id, "provider_thread_id IS NOT NULL"), 1);
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::record_handle(tx, id, {"pd", "elsewhere", {}, {}}); }));
    EXPECT_EQ(message_int(d.message_id, "provider_thread_id IS NULL"), 1);
    expect_index_consistent();
  }
}

TEST_F(DraftWork, FlushHeldSendsMakesEverySendDueNow) {
  // The second account shows that one flush reaches the held sends of all accounts, not just the
  // fixture's.
  const std::int64_t other = db_.add_account("other@example.com", true);
  db_.add_container(other, "D2", "drafts");
  db_.add_container(other, "S2", "sent");
  const std::int64_t a = open_new(), b = open(ComposeSpec::new_message(other));
  ASSERT_TRUE(send(a, edit_to("x@x")));
  ASSERT_TRUE(send(b, edit_to("y@x")));
  auto flush = [&] { return db_.write([&](WriteTx& tx) { return drafts::flush_held_sends(tx); }); };
  EXPECT_EQ(flush().value(), 2);
  // The first flush moved both sends to the current time, so a repeat finds nothing to change and
  // counts 0.
  EXPECT_EQ(flush().value(), 0);
  EXPECT_EQ(outbox_rows("kind = 'draft_send' AND not_before = " + std::to_string(db_.now())), 2);
  // Flushing changes when a send is due, not the draft's state: both stay Held.
  EXPECT_EQ(load(a).state, ComposeState::Held);
  EXPECT_EQ(load(b).state, ComposeState::Held);
}

TEST_F(DraftWork, AFailedSaveOfAHeldDraftFailsItsSend) {
  FakeDraftProvider provider;
  provider.save_failure = "The draft is too large.";
  const std::int64_t id = open(ComposeSpec::reply(reply_, false));
  const DraftRecord d = load(id);
  // The last argument asks for the conversation to be archived with the send, so a failure has an
  // archive to undo.
  ASSERT_TRUE(send(id, edit_to("ann@x"), true));
  // A send is held for 10000 ms, so after this step both the save and the send have reached their
  // time.
  db_.set_now(db_.now() + 10000);
  // Only the save runs. Its failure also fails the send waiting behind it, so the draft is never
  // sent from content the provider refused.
  EXPECT_EQ(DraftDriver(db_, provider).run(account_), std::vector<std::string>{"draft_save"});
  const DraftRecord failed = load(id);
  EXPECT_EQ(failed.state, ComposeState::Failed);
  EXPECT_EQ(failed.last_error, "The draft is too large.");
  EXPECT_EQ(draft_text(id, "archive_token"), "NULL");
  // Both rows are kept as failed with the provider's text instead of being deleted.
  EXPECT_EQ(db_.rows_of("SELECT kind, state, last_error FROM pending_mutation WHERE kind LIKE 'draft%' ORDER BY id"),
            (std::vector<std::string>{"draft_save|failed|The draft is too large.",
                                      "draft_send|failed|The draft is too large."}));
  EXPECT_EQ(containers_of(d.message_id), std::vector<std::string>{std::to_string(drafts_)});
  EXPECT_EQ(message_int(d.message_id, "body_state"), 0);
  // Checked on the thread's first message, since the archive had moved more than the message being
  // replied to.
  EXPECT_EQ(containers_of(root_), std::vector<std::string>{std::to_string(inbox_)});  // archive undone
  // Neither the archive nor its undoing may leave a change waiting for the provider.
  EXPECT_EQ(outbox_rows("state IN ('queued', 'inflight')"), 0);
  expect_index_consistent();
  // A save that fails for a draft being edited only sets the text.
  const std::int64_t other = open_new();
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, other, edit_to("b@x")); }));
  // 5000 ms is enough for the edit's queued save to come due.
  db_.set_now(db_.now() + 5000);
  DraftDriver(db_, provider).run(account_);
  EXPECT_EQ(load(other).state, ComposeState::Editing);
  EXPECT_EQ(load(other).last_error, "The draft is too large.");
}

TEST_F(DraftWork, SendFailedPutsTheDraftBackAndUndoesItsArchive) {
  const std::int64_t id = open(ComposeSpec::reply(reply_, false));
  const DraftRecord d = load(id);
  ASSERT_TRUE(send(id, edit_to("ann@x"), true));
  const std::int64_t row = count("SELECT id FROM pending_mutation WHERE kind = 'draft_send'");
  // Puts the draft in its sending state first, so the failure is tested from there and not from
  // Held.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::mark_sending(tx, id); }));
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::send_failed(tx, row, id, "This account can't send mail."); }));
  EXPECT_EQ(load(id).state, ComposeState::Failed);
  EXPECT_EQ(load(id).last_error, "This account can't send mail.");
  EXPECT_EQ(draft_int(id, "archive_on_send"), 0);
  EXPECT_EQ(containers_of(d.message_id), std::vector<std::string>{std::to_string(drafts_)});
  EXPECT_EQ(containers_of(reply_), std::vector<std::string>{std::to_string(inbox_)});
  EXPECT_EQ(message_int(d.message_id, "body_state"), 0);
  // The outbox row id is the one used above, but no draft has id 999, so the unknown draft alone
  // gives NotFound.
  EXPECT_EQ(db_.write([&](WriteTx& tx) { return drafts::send_failed(tx, row, 999, "x"); }).error().kind,
            CoreError::Kind::NotFound);
}

TEST_F(DraftWork, AttachmentStatesLeaveFailedFilesAlone) {
  const std::int64_t id = open_new();
  db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('s', 1, 0);"
           "INSERT INTO draft_attachment(draft_id, sha256, filename, size, state) VALUES (" + std::to_string(id) +
           ", 's', 'a', 1, 'failed'), (" + std::to_string(id) + ", 's', 'b', 1, 'uploading')");
  // Of the two files only the uploading one becomes pending; the failed one keeps its state.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::set_attachment_states(tx, id, "pending"); }));
  EXPECT_EQ(db_.rows_of("SELECT state FROM draft_attachment ORDER BY id"),
            (std::vector<std::string>{"failed", "pending"}));
}

// A held send is withdrawn when it is long overdue and was never attempted. Withdrawing fails the
// draft, undoes the archive and deletes the outbox row.
TEST_F(DraftWork, StaleHeldSendsAreWithdrawnAtStartUp) {
  constexpr std::int64_t kHour = 3600000;
  struct Case {
    const char* name;
    // Milliseconds past the end of the hold, not past the moment of sending.
    std::int64_t overdue;
    std::int64_t attempts;
    bool withdrawn;
  } cases[] = {
      {"a day and a minute", 24 * kHour + 60000, 0, true},
      {"23 hours", 23 * kHour, 0, false},
      {"attempted", 48 * kHour, 1, false},
  };
  for (const auto& c : cases) {
    const std::int64_t id = open(ComposeSpec::reply(reply_, false));
    const DraftRecord d = load(id);
    const std::int64_t sent_at = db_.now();
    ASSERT_TRUE(send(id, edit_to("ann@x"), true)) << c.name;
    db_.exec("UPDATE pending_mutation SET attempts = " + std::to_string(c.attempts) + " WHERE kind = 'draft_send'");
    // The first case lands 10000 + 86460000 ms after the send and is withdrawn; at 23 hours,
    // 82800000 ms past the hold, it is kept. At 48 hours the single attempt is what keeps it.
    db_.set_now(sent_at + 10000 + c.overdue);
    auto n = db_.write([&](WriteTx& tx) { return drafts::recover_stale_sends(tx); });
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(*n, c.withdrawn ? 1 : 0) << c.name;
    EXPECT_EQ(load(id).state, c.withdrawn ? ComposeState::Failed : ComposeState::Held) << c.name;
    EXPECT_EQ(load(id).last_error, c.withdrawn ? std::optional<std::string>("Not sent yet") : std::nullopt) << c.name;
    EXPECT_EQ(outbox_rows("kind = 'draft_send'"), c.withdrawn ? 0 : 1) << c.name;
    // A kept send leaves the replied message archived; a withdrawn one returns it to the inbox.
    EXPECT_EQ(containers_of(reply_),
              std::vector<std::string>{std::to_string(c.withdrawn ? inbox_ : archive_)}) << c.name;
    if (c.withdrawn) {
      EXPECT_EQ(containers_of(d.message_id), std::vector<std::string>{std::to_string(drafts_)});
    }
    // Start over for the next case.
    db_.exec("DELETE FROM pending_mutation; UPDATE message_container SET container_id = " + std::to_string(inbox_) +
             " WHERE message_id IN (" + std::to_string(root_) + ", " + std::to_string(reply_) + ")");
    // The reply draft sits in the thread that every case uses. Its message is deleted first, so
    // that the refresh recomputes the thread from the messages that remain.
    ASSERT_TRUE(db_.write([&](WriteTx& tx) -> Status {
      if (auto st = delete_message(tx, d.message_id); !st) return st;
      return aggregate::refresh_thread(tx, d.thread_id);
    }));
  }
}

TEST_F(DraftWork, FolderByRole) {
  const std::int64_t other = db_.add_account("other@example.com", true);
  // The new account has no folder with this role, and the error's message names the missing role.
  auto got = db_.read([&](db::Connection& c) { return containers::by_role(c, other, "sent"); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(got.error().message, "sent folder");
  EXPECT_EQ(db_.read([&](db::Connection& c) { return containers::by_role(c, account_, "sent"); }).value(),
            (RoleFolder{sent_, "SENT"}));
  EXPECT_EQ(db_.read([&](db::Connection& c) { return accounts::account_of_message(c, 12345); }).error().kind,
            CoreError::Kind::NotFound);
}

}  // namespace
}  // namespace velmorant
