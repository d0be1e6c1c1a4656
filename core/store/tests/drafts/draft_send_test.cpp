/*
 * Follows a draft from its send or discard, through the hold during which it can be undone, to the
 * provider's answer. Sending and discarding change the store at once and queue an outbox row that
 * becomes due later; undo takes the returned token and reverses both. Tests move the store's clock
 * by hand to reach the end of a hold and let the driver play the draft task against a fake
 * provider. Later tests settle sends whose outcome is unknown, at once or when a synced page
 * brings the copy. Many end with an index check, as these steps also change what the index covers.
 */
#include "velmorant/store/drafts/draft_send.hpp"

#include <gtest/gtest.h>

#include "drafts/draft_fixture.hpp"
#include "velmorant/store/foundation/startup_jobs.hpp"
#include "velmorant/store/sync/folder_changes.hpp"
#include "velmorant/store/sync/sync_reads.hpp"

namespace velmorant {
namespace {

using draft_testing::DraftDriver;
using draft_testing::DraftFixture;
using draft_testing::FakeDraftProvider;

class DraftSend : public DraftFixture {
 protected:
  // Reads the newest outbox row of a kind. The columns may be joined into one text, but a NULL
  // among them makes the whole text NULL in SQL. A missing row gives "none", which fails the
  // comparison instead of stopping the test.
  std::string row_of(const std::string& kind, const std::string& columns) {
    return db_.text_of("SELECT CAST(" + columns + " AS TEXT) FROM pending_mutation WHERE kind = '" + kind + "' ORDER BY id DESC")
        .value_or("none");
  }
};

TEST_F(DraftSend, SendIsHeldAndUndoWithinTheHoldPutsEverythingBack) {
  const std::int64_t id = open(ComposeSpec::reply(reply_, false));
  const DraftRecord d = load(id);
  // The edit queues a save of its own, whose due time the send is expected to move.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x", "first")); }));
  // The clock moves on so that the time of the send differs from the time of the edit.
  db_.set_now(db_.now() + 1000);
  const std::int64_t sent_at = db_.now();
  // The text looks like markup on purpose: the stored HTML must show it as text and must not
  // contain an image element.
  auto token = send(id, edit_to("ann@x", "final <b>text</b> <img src=\"http://x/y.png\">"));
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(load(id).state, ComposeState::Held);
  // The message is moved to Sent as soon as the send is queued, not when the provider has taken
  // it.
  EXPECT_EQ(containers_of(d.message_id), std::vector<std::string>{std::to_string(sent_)});
  // The body state is 2 while the send is held, goes back to 0 on undo and is 1 once the message
  // is sent.
  EXPECT_EQ(message_int(d.message_id, "body_state"), 2);
  const std::string html = db_.text_of("SELECT html FROM message_html WHERE id = " + std::to_string(d.message_id)).value();
  EXPECT_NE(html.find("final &lt;b&gt;text&lt;/b&gt;"), std::string::npos) << html;
  EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  // The token is the row's own uuid. The args name the containers the message goes to, Sent, and
  // the inverse those an undo puts back, Drafts; the row is due 10000 after the send.
  EXPECT_EQ(row_of("draft_send", "client_uuid || '|' || not_before || '|' || args || '|' || inverse"),
            *token + "|" + std::to_string(sent_at + 10000) + "|{\"" + std::to_string(d.message_id) +
                "\":{\"kind\":\"containers\",\"ids\":[" + std::to_string(sent_) + "]}}|{\"" +
                std::to_string(d.message_id) + "\":{\"kind\":\"containers\",\"ids\":[" + std::to_string(drafts_) + "]}}");
  // An edit's save normally waits 5000. The send pulls it forward to its own time, so the final
  // text can reach the provider while the send is still held.
  EXPECT_EQ(row_of("draft_save", "not_before"), std::to_string(sent_at));
  EXPECT_EQ(count("SELECT has_draft FROM thread WHERE id = " + std::to_string(d.thread_id)), 2);

  // 9000 of the 10000 have passed, so the hold is still running.
  db_.set_now(sent_at + 9000);
  auto undone = undo(*token);
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(*undone, UndoOutcome::local);
  const DraftRecord back = load(id);
  EXPECT_EQ(back.state, ComposeState::Editing);
  // Undo takes back the send, not the writing: the draft keeps the final text, not the earlier
  // "first".
  EXPECT_EQ(back.doc, edit_to("ann@x", "final <b>text</b> <img src=\"http://x/y.png\">").doc);
  EXPECT_EQ(containers_of(d.message_id), std::vector<std::string>{std::to_string(drafts_)});
  EXPECT_EQ(message_int(d.message_id, "body_state"), 0);
  EXPECT_EQ(outbox_rows("kind = 'draft_send'"), 0);
  EXPECT_EQ(count("SELECT has_draft FROM thread WHERE id = " + std::to_string(d.thread_id)), 1);
  // The first undo deleted the row, so the same token now finds nothing to do.
  EXPECT_EQ(undo(*token).value(), UndoOutcome::nothing);
  expect_index_consistent();
}

TEST_F(DraftSend, ASendWithArchiveHoldsTheArchiveAsLongAndUndoRestoresBoth) {
  const std::int64_t id = open(ComposeSpec::reply(reply_, false));
  const DraftRecord d = load(id);
  auto token = send(id, edit_to("ann@x"), true);
  ASSERT_TRUE(token) << token.error().message;
  // The archive is an outbox row with its own token, which the draft remembers. That is how the
  // send's token can undo both.
  const std::string archive_token = draft_text(id, "archive_token");
  EXPECT_EQ(draft_int(id, "archive_on_send"), 1);
  // The move is due at the same moment as the send, so it cannot go out while the send can still
  // be undone. Its targets are the two received messages, without the draft's own.
  EXPECT_EQ(row_of("move", "client_uuid || '|' || not_before || '|' || targets"),
            archive_token + "|" + row_of("draft_send", "not_before") + "|[" + std::to_string(root_) + "," +
                std::to_string(reply_) + "]");
  // Locally the archive takes effect at once; only the provider's part waits.
  EXPECT_EQ(containers_of(root_), std::vector<std::string>{std::to_string(archive_)});
  EXPECT_EQ(containers_of(reply_), std::vector<std::string>{std::to_string(archive_)});

  ASSERT_EQ(undo(*token).value(), UndoOutcome::local);
  EXPECT_EQ(containers_of(root_), std::vector<std::string>{std::to_string(inbox_)});
  EXPECT_EQ(containers_of(reply_), std::vector<std::string>{std::to_string(inbox_)});
  EXPECT_EQ(containers_of(d.message_id), std::vector<std::string>{std::to_string(drafts_)});
  EXPECT_EQ(outbox_rows("kind IN ('move', 'draft_send')"), 0);
  // The token and the flag are cleared with the undo, so the draft no longer points to a move that
  // is gone.
  EXPECT_EQ(draft_text(id, "archive_token"), "NULL");
  EXPECT_EQ(draft_int(id, "archive_on_send"), 0);
  expect_index_consistent();
}

TEST_F(DraftSend, ArchiveAskedInAThreadOfOnlyTheDraftMakesNone) {
  const std::int64_t id = open_new();
  // A Bcc recipient alone is enough to send; To and Cc may be empty.
  ComposeEdit bcc_only;
  bcc_only.bcc = {{std::nullopt, "hidden@x"}};
  ASSERT_TRUE(send(id, bcc_only, true));
  // The wish to archive is kept, but the thread has no other message to move, so there is neither
  // a move nor a token.
  EXPECT_EQ(draft_int(id, "archive_on_send"), 1);
  EXPECT_EQ(draft_text(id, "archive_token"), "NULL");
  EXPECT_EQ(outbox_rows("kind = 'move'"), 0);
}

TEST_F(DraftSend, AFailedDraftIsSentAgainWithItsFailedFilesPending) {
  const std::int64_t id = open_new();
  // Sets up what a failed attempt leaves: a failed draft, its error text and a failed file. The
  // last update needs no condition, as there is only one draft.
  db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('s1', 1, 0);"
           "INSERT INTO draft_attachment(draft_id, sha256, filename, size, state) VALUES (" + std::to_string(id) +
           ", 's1', 'a', 1, 'failed'); UPDATE draft SET state = 'failed', last_error = 'boom'");
  ASSERT_TRUE(send(id, edit_to("ann@x")));
  EXPECT_EQ(load(id).state, ComposeState::Held);
  // Queueing the send again clears the old error, and the failed file goes back to pending so that
  // the next save takes it up again.
  EXPECT_EQ(load(id).last_error, std::nullopt);
  EXPECT_EQ(load(id).attachments.at(0).state, "pending");
}

TEST_F(DraftSend, RefusedSendsChangeNothing) {
  const std::int64_t id = open_new();
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x", "kept")); }));
  // This account gets a Drafts folder but no Sent folder, so a draft can be opened in it but not
  // sent.
  const std::int64_t other = db_.add_account("other@example.com", true);
  db_.add_container(other, "D", "drafts");
  const std::int64_t no_sent = open(ComposeSpec::new_message(other));
  // The snapshot holds the text and the revision as well as the state, so a refused send that
  // stored its edit first would show up.
  const auto before = db_.rows_of("SELECT id, state, rev, doc_json FROM draft ORDER BY id");
  const auto rows_before = outbox_rows();
  struct Case {
    const char* name;
    std::int64_t draft;
    ComposeEdit edit;
    std::string state;
    CoreError::Kind kind;
    std::string text;
  } cases[] = {
      {"no recipient", id, ComposeEdit{}, "editing", CoreError::Kind::InvalidArgument, "add a recipient first"},
      {"held", id, edit_to("b@x"), "held", CoreError::Kind::InvalidArgument, "this draft is already being sent"},
      {"sending", id, edit_to("b@x"), "sending", CoreError::Kind::InvalidArgument, "this draft is already being sent"},
      {"discarded", id, edit_to("b@x"), "discarded", CoreError::Kind::InvalidArgument,
       "this draft is already being sent"},
      {"unknown", 9999, edit_to("b@x"), "editing", CoreError::Kind::NotFound, ""},
      {"no sent folder", no_sent, edit_to("b@x"), "editing", CoreError::Kind::NotConfigured, "sent folder"},
  };
  for (const auto& c : cases) {
    // The state is forced on the first draft in every case, also when the case sends another one.
    // Held, sending and discarded drafts are all refused with the same text.
    db_.exec("UPDATE draft SET state = '" + c.state + "' WHERE id = " + std::to_string(id));
    auto got = send(c.draft, c.edit);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_EQ(got.error().message, c.text) << c.name;
  }
  // The cases changed the state themselves, so it is put back before comparing with the snapshot.
  db_.exec("UPDATE draft SET state = 'editing' WHERE id = " + std::to_string(id));
  EXPECT_EQ(db_.rows_of("SELECT id, state, rev, doc_json FROM draft ORDER BY id"), before);
  EXPECT_EQ(outbox_rows(), rows_before);
}

TEST_F(DraftSend, DiscardAndItsUndo) {
  const std::int64_t id = open(ComposeSpec::reply(reply_, false));
  const DraftRecord d = load(id);
  // The second container shows that a discard takes the message out of every container it is in.
  // The undo further down puts it back in Drafts alone.
  db_.exec("INSERT INTO message_container(message_id, container_id) VALUES (" + std::to_string(d.message_id) + ", " +
           std::to_string(archive_) + ")");
  const std::int64_t at = db_.now();
  auto token = db_.write([&](WriteTx& tx) { return drafts::discard_draft(tx, id); });
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_TRUE(containers_of(d.message_id).empty());
  EXPECT_EQ(load(id).state, ComposeState::Discarded);
  // A discard is held for 2000, against 10000 for the send. The empty id list says that the
  // message belongs to no container.
  EXPECT_EQ(row_of("draft_delete", "not_before || '|' || args"),
            std::to_string(at + 2000) + "|{\"" + std::to_string(d.message_id) + "\":{\"kind\":\"containers\",\"ids\":[]}}");
  EXPECT_EQ(count("SELECT has_draft FROM thread WHERE id = " + std::to_string(d.thread_id)), 0);
  // A second discard is refused instead of queueing another delete.
  EXPECT_EQ(db_.write([&](WriteTx& tx) { return drafts::discard_draft(tx, id); }).error().message,
            "this draft is being sent");

  ASSERT_EQ(undo(*token).value(), UndoOutcome::local);
  EXPECT_EQ(load(id).state, ComposeState::Editing);
  EXPECT_EQ(containers_of(d.message_id), std::vector<std::string>{std::to_string(drafts_)});
  // The draft was never edited, so no save was queued and undoing the delete leaves the outbox
  // empty.
  EXPECT_EQ(outbox_rows(), 0);
  EXPECT_EQ(count("SELECT has_draft FROM thread WHERE id = " + std::to_string(d.thread_id)), 1);
  expect_index_consistent();
}

// A discarded draft waits in the store for the provider's delete (for ever on an account that
// never syncs), out of every list: the thread's row must not count it nor show its text. A thread
// that holds nothing else keeps its row for the undo.
TEST_F(DraftSend, ADiscardedDraftLeavesTheThreadsRowAsItWasBefore) {
  // Joins the fields a thread list shows into one text, so that a change in any of them breaks the
  // comparison.
  const auto thread_row = [&](std::int64_t thread) {
    return db_.rows_of("SELECT msg_count || '|' || last_msg_id || '|' || last_msg_at || '|' || subject || '|' ||"
                       " snippet || '|' || sender || '|' || has_draft FROM thread WHERE id = " + std::to_string(thread));
  };
  // Gives the containers that list the thread, each with the date it is sorted by.
  const auto list_rows = [&](std::int64_t thread) {
    return db_.rows_of("SELECT container_id || '|' || last_msg_at FROM thread_container WHERE thread_id = " +
                       std::to_string(thread) + " ORDER BY container_id");
  };
  const std::int64_t thread = message_int(reply_, "thread_id");
  const auto row_before = thread_row(thread);
  const auto lists_before = list_rows(thread);
  // The draft must be newer than the mail, so that it would become the thread's latest message if
  // it were counted.
  db_.set_now(db_.now() + 60'000);
  const std::int64_t id = open(ComposeSpec::reply(reply_, false));
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x", "never sent")); }));
  const auto row_with_draft = thread_row(thread);
  // Stops the test if the draft left no trace in the row; the later checks that the row is as
  // before would then prove nothing.
  ASSERT_NE(row_with_draft, row_before);

  auto token = db_.write([&](WriteTx& tx) { return drafts::discard_draft(tx, id); });
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(thread_row(thread), row_before);
  EXPECT_EQ(list_rows(thread), lists_before);
  // A row an earlier build left counting the draft is mended when the store next opens.
  db_.exec("UPDATE thread SET msg_count = msg_count + 1, snippet = 'never sent' WHERE id = " + std::to_string(thread));
  // Recovery runs while the draft is still discarded, so it must work out the row without it and
  // arrive at the same values as the discard did.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return jobs::open_recovery(tx); }));
  EXPECT_EQ(thread_row(thread), row_before);
  ASSERT_EQ(undo(*token).value(), UndoOutcome::local);
  // The undo must give back the row with the draft counted, not the one from before it was opened.
  EXPECT_EQ(thread_row(thread), row_with_draft);
  expect_index_consistent();

  const std::int64_t lone = open_new();
  const std::int64_t lone_thread = load(lone).thread_id;
  const auto lone_row = thread_row(lone_thread);
  auto lone_token = db_.write([&](WriteTx& tx) { return drafts::discard_draft(tx, lone); });
  ASSERT_TRUE(lone_token) << lone_token.error().message;
  // The row must stay although no message in it is visible, since the undo needs the thread to
  // return to. It is only taken out of the lists.
  ASSERT_EQ(thread_row(lone_thread).size(), 1u);
  EXPECT_TRUE(list_rows(lone_thread).empty());
  ASSERT_EQ(undo(*lone_token).value(), UndoOutcome::local);
  EXPECT_EQ(thread_row(lone_thread), lone_row);
  expect_index_consistent();
}

// A reply or forward being written is counted and marked in its thread's row, but the row keeps
// the subject, text and sender of the thread's mail (and so does the reader's title, which is the
// row's subject). Once sent (held in Sent) it is the thread's newest message like any other; a
// thread holding nothing but a draft shows the draft's own.
TEST_F(DraftSend, ADraftBeingWrittenLeavesTheRowsSubjectTextAndSender) {
  // Gives the part of the row that must keep showing the received mail.
  const auto face = [&](std::int64_t thread) {
    return db_.rows_of("SELECT subject || '|' || snippet || '|' || sender || '|' || rtl FROM thread WHERE id = " +
                       std::to_string(thread));
  };
  // Gives the part that does follow the draft: the message count and the draft mark.
  const auto marks = [&](std::int64_t thread) {
    return db_.rows_of("SELECT msg_count || '|' || has_draft FROM thread WHERE id = " + std::to_string(thread));
  };
  const std::int64_t thread = message_int(reply_, "thread_id");
  const auto before = face(thread);
  ASSERT_EQ(before.size(), 1u);
  struct Case {
    const char* name;
    ComposeSpec spec;
  };
  // Both cases use the same thread. Each ends by discarding its draft, so the second starts from
  // the same row as the first.
  for (const Case& c : {Case{"reply", ComposeSpec::reply(reply_, false)}, Case{"forward", ComposeSpec::forward(reply_)}}) {
    SCOPED_TRACE(c.name);
    db_.set_now(db_.now() + 60'000);
    const std::int64_t id = open(c.spec);
    ComposeEdit edit = edit_to("ann@x", "written, not sent");
    // The subject differs from the thread's, so it would be noticed if the draft's subject reached
    // the row.
    edit.subject = "Fwd: something else";
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit); }));
    EXPECT_EQ(face(thread), before);
    // The two received messages and the draft make three, and 1 marks a draft being written.
    EXPECT_EQ(marks(thread), std::vector<std::string>{"3|1"});

    // A row an earlier build made of the draft is mended when the store next opens.
    db_.exec("UPDATE thread SET subject = 'Fwd: something else', snippet = 'written, not sent', sender = 'Me'"
             " WHERE id = " + std::to_string(thread));
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return jobs::open_recovery(tx); }));
    EXPECT_EQ(face(thread), before);

    // Sent and held: the newest message of the thread.
    auto token = send(id, edit);
    ASSERT_TRUE(token) << token.error().message;
    ASSERT_EQ(face(thread).size(), 1u);
    EXPECT_TRUE(face(thread).front().starts_with("Fwd: something else|")) << face(thread).front();
    // The count stays at three because the draft itself became the sent message; only the mark
    // changes from 1 to 2.
    EXPECT_EQ(marks(thread), std::vector<std::string>{"3|2"});
    ASSERT_EQ(undo(*token).value(), UndoOutcome::local);
    EXPECT_EQ(face(thread), before);
    // (The index check counts every message, discarded drafts too: before the first discard.)
    if (std::string_view(c.name) == "reply") expect_index_consistent();

    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::discard_draft(tx, id); }));
    EXPECT_EQ(face(thread), before);
    // The draft is neither counted nor marked after the discard, which leaves the two received
    // messages.
    EXPECT_EQ(marks(thread), std::vector<std::string>{"2|0"});
  }

  const std::int64_t lone = open_new();
  ComposeEdit edit = edit_to("ann@x", "a new message");
  edit.subject = "Lunch";
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, lone, edit); }));
  // With no other mail in the thread, the row has to show the draft's own subject and text.
  const auto lone_face = face(load(lone).thread_id);
  ASSERT_EQ(lone_face.size(), 1u);
  EXPECT_TRUE(lone_face.front().starts_with("Lunch|a new message|")) << lone_face.front();
}

TEST_F(DraftSend, TheDraftTaskSavesThenSendsAfterTheHold) {
  FakeDraftProvider provider;
  DraftDriver driver(db_, provider);
  const std::int64_t id = open(ComposeSpec::reply(reply_, false));
  const DraftRecord d = load(id);
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x", "draft")); }));
  EXPECT_TRUE(driver.run(account_).empty());  // the save waits five seconds
  db_.set_now(db_.now() + 5000);
  // The save became due exactly 5000 after the edit.
  EXPECT_EQ(driver.run(account_), std::vector<std::string>{"draft_save"});
  EXPECT_EQ(load(id).remote_id, "pm1");
  // A new draft starts at revision 0 and the one edit made it 1, so the provider now has the
  // current version.
  EXPECT_EQ(load(id).synced_rev, 1);
  EXPECT_EQ(load(id).provider_draft_id, "pd1");

  auto token = send(id, edit_to("ann@x", "final"));
  ASSERT_TRUE(token);
  EXPECT_EQ(driver.run(account_), std::vector<std::string>{"draft_save"});  // the final version first
  // The second save went to the same provider draft through the recorded handle, so there is still
  // only one.
  EXPECT_EQ(provider.drafts.size(), 1u);
  db_.set_now(db_.now() + 10000);
  // The hold has run out, yet the undo still works: what counts is whether the task has taken the
  // row, not the time.
  EXPECT_EQ(undo(*token).value(), UndoOutcome::local) << "still held, never attempted";
  // Sending again queues a new save and a new send, because the undo removed the earlier send.
  ASSERT_TRUE(send(id, edit_to("ann@x", "final")));
  db_.set_now(db_.now() + 10000);
  // Both are due now, and the save must come first so that the provider sends the final version.
  EXPECT_EQ(driver.run(account_), (std::vector<std::string>{"draft_save", "draft_send"}));
  // The first save drew number 1 and the later ones reused its handle, so the send draws number 2.
  EXPECT_EQ(provider.sent, std::vector<std::string>{"sent2"});
  EXPECT_EQ(count("SELECT count(*) FROM draft"), 0);
  // The message keeps its row and takes the provider's id for the sent mail; only the draft row is
  // removed.
  EXPECT_EQ(db_.rows_of("SELECT remote_id, is_draft, body_state FROM message WHERE id = " +
                        std::to_string(d.message_id)),
            std::vector<std::string>{"sent2|0|1"});
  // A finished send stays in the outbox as acked, whereas a finished discard removes its row.
  EXPECT_EQ(outbox_rows("state = 'acked' AND kind = 'draft_send'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM message_participant p JOIN contact c ON c.id = p.contact_id "
                  "WHERE p.role = 1 AND c.email = 'ann@x' AND p.message_id = " + std::to_string(d.message_id)),
            1);
  expect_index_consistent();
}

TEST_F(DraftSend, TheDraftTaskDeletesADiscardedDraftAfterTwoSeconds) {
  FakeDraftProvider provider;
  DraftDriver driver(db_, provider);
  const std::int64_t saved = open(ComposeSpec::reply(reply_, false));
  const std::int64_t local = open_new();
  for (std::int64_t id : {saved, local}) {
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x")); }));
  }
  db_.set_now(db_.now() + 5000);
  ASSERT_EQ(driver.run(account_), (std::vector<std::string>{"draft_save", "draft_save"}));
  // Taking away the provider's draft id makes this draft look as if it had never been saved there,
  // so its delete reaches the task without a handle.
  db_.exec("UPDATE draft SET provider_draft_id = NULL WHERE id = " + std::to_string(local));
  // The thread id is read now because the draft rows are gone by the time it is needed.
  const std::int64_t thread = load(saved).thread_id;
  for (std::int64_t id : {saved, local}) {
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::discard_draft(tx, id); }));
  }
  // One millisecond before the 2000 are over nothing may be due; the next step reaches the limit
  // exactly.
  db_.set_now(db_.now() + 1999);
  EXPECT_TRUE(driver.run(account_).empty());
  db_.set_now(db_.now() + 1);
  EXPECT_EQ(driver.run(account_), (std::vector<std::string>{"draft_delete", "draft_delete"}));
  EXPECT_EQ(provider.deleted, std::vector<std::string>{"pd1"});  // the other never reached the provider
  EXPECT_EQ(count("SELECT count(*) FROM draft"), 0);
  EXPECT_EQ(outbox_rows(), 0);
  // Only the two received messages are left, so the reply's message went away with its draft.
  EXPECT_EQ(count("SELECT count(*) FROM message WHERE thread_id = " + std::to_string(thread)), 2);
  expect_index_consistent();
}

TEST_F(DraftSend, FinishingASendWithoutAnIdRemovesTheMessage) {
  const std::int64_t id = open_new();
  ASSERT_TRUE(send(id, edit_to("ann@x")));
  // Loaded before finishing, since the message id cannot be read from the draft afterwards.
  const DraftRecord d = load(id);
  const std::int64_t row = count("SELECT id FROM pending_mutation WHERE kind = 'draft_send'");
  // With no id from the provider the message could not be matched to the sent mail later, so it is
  // removed along with the draft and the outbox row.
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::finish_send(tx, row, id, std::nullopt); }));
  EXPECT_EQ(count("SELECT count(*) FROM message WHERE id = " + std::to_string(d.message_id)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM draft"), 0);
  EXPECT_EQ(outbox_rows("kind = 'draft_send'"), 0);
  // A second finish finds no draft and is refused instead of passing unnoticed.
  EXPECT_EQ(db_.write([&](WriteTx& tx) { return drafts::finish_send(tx, row, id, std::nullopt); }).error().kind,
            CoreError::Kind::NotFound);
}

// A send the provider could not confirm either way, settled in one transaction: sent when the
// store holds its copy, given up at the bound without one, left open before it.
TEST_F(DraftSend, AnUnknownSendIsSettledByAStoredCopy) {
  struct Case {
    const char* name;
    std::string copy;  // SQL that stores a copy of the draft's message "pmN" (N in its place), if any
    bool give_up;
    drafts::UnknownSend outcome;
    std::string sent_as;  // the draft's message's remote id once sent
  };
  // Stores a second message in Sent with the Message-ID that is later passed to
  // settle_unknown_send. This is the only link between the copy and the draft.
  const std::string other_copy =
      "INSERT INTO message(account_id, thread_id, remote_id, rfc_message_id, date, is_read, flag_state, is_draft)"
      " SELECT account_id, thread_id, 'copy-N', 'minutes-N@x', 2000, 1, 0, 0 FROM message WHERE remote_id = 'pmN';"
      " INSERT INTO message_container(message_id, container_id) SELECT id, " + std::to_string(sent_) +
      " FROM message WHERE remote_id = 'copy-N'";
  // The provider's word on the draft's own message while the send holds it in Sent.
  const std::string own_copy = "UPDATE message SET is_draft = 0 WHERE remote_id = 'pmN'";
  const Case cases[] = {
      {"nothing stored, before the bound", "", false, drafts::UnknownSend::open, ""},
      {"nothing stored, at the bound", "", true, drafts::UnknownSend::failed, ""},
      {"a copy of its own", other_copy, false, drafts::UnknownSend::sent, "copy-N"},
      {"a copy of its own, at the bound", other_copy, true, drafts::UnknownSend::sent, "copy-N"},
      {"its own message sent", own_copy, true, drafts::UnknownSend::sent, "pmN"},
  };
  FakeDraftProvider provider;
  DraftDriver driver(db_, provider);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = open_new();
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x")); }));
    db_.set_now(db_.now() + 5000);
    driver.run(account_);
    // The number is taken from the remote id, "pm" cut off, because the shared provider's counter
    // need not match the number of the case.
    const std::string n = load(id).remote_id.substr(2);
    // Puts the number in place of N, but only after a hyphen or "pm", so that capital letters in
    // the SQL stay as they are. With 3, 'minutes-N@x' becomes 'minutes-3@x' and 'pmN' becomes
    // 'pm3'.
    const auto named = [&](std::string text) {
      for (auto at = text.find("-N"); at != std::string::npos; at = text.find("-N", at)) text.replace(at + 1, 1, n);
      for (auto at = text.find("pmN"); at != std::string::npos; at = text.find("pmN", at)) text.replace(at + 2, 1, n);
      return text;
    };
    ASSERT_TRUE(send(id, edit_to("ann@x")));
    // Earlier cases may have left send rows behind, so the newest one is taken.
    const std::int64_t row = count("SELECT max(id) FROM pending_mutation WHERE kind = 'draft_send'");
    // Read before settling, because a settled send removes the draft row that leads to the
    // message.
    const std::int64_t message = load(id).message_id;
    if (!c.copy.empty()) db_.exec(named(c.copy));
    // A text means that the bound is reached and the send is to be given up with that reason; no
    // value means that it may stay open. A stored copy wins over either.
    const std::optional<std::string> give_up =
        c.give_up ? std::optional<std::string>(std::string(kUnconfirmedSendText)) : std::nullopt;
    auto settled = db_.write([&](WriteTx& tx) {
      return drafts::settle_unknown_send(tx, row, id, named("minutes-N@x"), give_up);
    });
    ASSERT_TRUE(settled) << settled.error().message;
    EXPECT_EQ(*settled, c.outcome);
    if (c.outcome == drafts::UnknownSend::sent) {
      EXPECT_EQ(count("SELECT count(*) FROM draft WHERE id = " + std::to_string(id)), 0);
      // The draft's message keeps its row and takes over the copy's remote id.
      EXPECT_EQ(db_.rows_of("SELECT remote_id, is_draft FROM message WHERE id = " + std::to_string(message)),
                std::vector<std::string>{named(c.sent_as) + "|0"});
      EXPECT_EQ(containers_of(message), std::vector<std::string>{std::to_string(sent_)});
      // Exactly one message may carry the id, so the separately stored copy must be gone.
      EXPECT_EQ(count("SELECT count(*) FROM message WHERE remote_id = '" + named(c.sent_as) + "'"), 1);
    } else {
      // Without a copy the draft is failed at the bound and stays held before it, and the outbox
      // row is marked failed only in the first case.
      EXPECT_EQ(load(id).state, c.give_up ? ComposeState::Failed : ComposeState::Held);
      EXPECT_EQ(outbox_rows("id = " + std::to_string(row) + " AND state = 'failed'"), c.give_up ? 1 : 0);
    }
    // The draft's message keeps the Message-ID the provider named for its copy.
    if (c.sent_as != "copy-N") {
      EXPECT_EQ(db_.text_of("SELECT rfc_message_id FROM message WHERE id = " + std::to_string(message)),
                std::optional<std::string>(named("minutes-N@x")));
    }
  }
  expect_index_consistent();
}

// A send given up unconfirmed whose copy the sync stores later went out after all: the draft
// becomes the sent message, nothing of it is left in Drafts or in the store beside the copy, the
// warning ends, and a draft edited since is left to its writer. The copy is another message with
// the draft's Message-ID (Graph keeps a copy of its own in Sent Items), or the draft's own
// message, reported in Sent without the Drafts label (a provider that sends under the draft's own
// id; Gmail documents a new message, which is the copy case).
TEST_F(DraftSend, ASendGivenUpIsSentOnceTheSyncStoresItsCopy) {
  struct Case {
    const char* name;
    bool own;                             // the page reports the draft's own message, else a copy
    std::vector<std::string> containers;  // where the page puts it
    bool copy_is_draft;
    bool other_message_id;
    bool edited_since;
    bool sent;  // the draft became the sent message
    std::uint32_t unconfirmed;
  };
  const Case cases[] = {
      {"a copy of its own in Sent", false, {"SENT"}, false, false, false, true, 0},
      {"its own message in Sent", true, {"SENT"}, false, false, false, true, 0},
      {"its own message in Sent and the Inbox", true, {"INBOX", "SENT"}, false, false, false, true, 0},
      {"its own message still a draft", true, {"DRAFTS", "SENT"}, false, false, false, false, 1},
      {"a copy elsewhere", false, {"INBOX"}, false, false, false, false, 1},
      {"a copy that is a draft", false, {"SENT"}, true, false, false, false, 1},
      {"a copy of another message", false, {"SENT"}, false, true, false, false, 1},
      {"a copy, its draft edited since", false, {"SENT"}, false, false, true, false, 0},
  };
  FakeDraftProvider provider;
  DraftDriver driver(db_, provider);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round uses its own number in the Message-ID and the copy's id, so that a page cannot
    // match a draft left over from an earlier case.
    const std::string n = std::to_string(++round);
    const std::int64_t id = open_new();
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x")); }));
    db_.set_now(db_.now() + 5000);
    driver.run(account_);
    ASSERT_TRUE(send(id, edit_to("ann@x")));
    const DraftRecord d = load(id);
    const std::int64_t row = count("SELECT max(id) FROM pending_mutation WHERE kind = 'draft_send'");
    // Giving up at once puts the draft where the test needs it: failed, its message back in Drafts
    // and the Message-ID remembered for a copy that comes later.
    ASSERT_TRUE(db_.write([&](WriteTx& tx) {
      return drafts::settle_unknown_send(tx, row, id, "minutes-" + n + "@x", std::string(kUnconfirmedSendText));
    }));
    ASSERT_EQ(load(id).state, ComposeState::Failed);
    ASSERT_EQ(containers_of(d.message_id), std::vector<std::string>{std::to_string(drafts_)});
    if (c.edited_since) {
      // This edit takes the draft out of its failed state, so the copy that follows must not turn
      // it into the sent message.
      ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, id, edit_to("ann@x", "more")); }));
    }

    FolderChanges page;
    page.account = account_;
    const std::string copy = "copy-" + n;
    // The draft's own message is already stored, so the page reports it as a change of containers.
    // A copy is new to the store and comes as a whole message.
    if (c.own) {
      FlagChange f;
      f.remote_id = d.remote_id;
      f.containers = c.containers;
      page.flag_changes = {f};
    } else {
      RemoteMessage m = mail_testing::message(copy, db_.now(), "Subject", c.containers);
      // A copy is recognised by its Message-ID alone; subject and folder are the same in the case
      // that must not match.
      m.message_id = c.other_message_id ? "other-" + n + "@x" : "minutes-" + n + "@x";
      m.draft = c.copy_is_draft;
      page.messages = {m};
    }
    // Applying the page is the only step between giving up and the checks, so the late match has
    // to happen inside it.
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return apply::apply_folder_changes(tx, page); }));

    auto counts = db_.read([&](db::Connection& conn) { return queries::outbox_counts(conn, account_); });
    ASSERT_TRUE(counts);
    // The warning ends when the copy settles the send and also when the writer has edited the
    // draft since.
    EXPECT_EQ(counts->unconfirmed, c.unconfirmed);
    // A send given up as unconfirmed is counted apart and does not add to the failed ones,
    // although its draft is in the failed state.
    EXPECT_EQ(counts->failed, 0u);
    const std::string sent_as = c.own ? d.remote_id : copy;
    if (c.sent) {
      EXPECT_EQ(count("SELECT count(*) FROM draft WHERE id = " + std::to_string(id)), 0);
      EXPECT_EQ(outbox_rows("id = " + std::to_string(row) + " AND state != 'acked'"), 0);
      // One message, no draft, in Sent and never in Drafts; the draft's own row gone beside a copy.
      EXPECT_EQ(db_.rows_of("SELECT is_draft FROM message WHERE remote_id = '" + sent_as + "'"),
                std::vector<std::string>{"0"});
      // Here the synced copy keeps its row and the draft's message is removed, the reverse of
      // settle_unknown_send with a stored copy, where the draft's message stays under the copy's
      // id.
      EXPECT_EQ(count("SELECT count(*) FROM message WHERE id = " + std::to_string(d.message_id)), c.own ? 1 : 0);
      EXPECT_EQ(count("SELECT count(*) FROM message m JOIN message_container mc ON mc.message_id = m.id"
                      " WHERE mc.container_id = " + std::to_string(sent_) + " AND m.remote_id = '" + sent_as + "'"),
                1);
      // Looks at both the draft's message and the sent one, as either could have been left in
      // Drafts.
      EXPECT_EQ(count("SELECT count(*) FROM message_container WHERE container_id = " + std::to_string(drafts_) +
                      " AND message_id IN (" + std::to_string(d.message_id) + ", (SELECT id FROM message WHERE remote_id = '" +
                      sent_as + "'))"),
                0);
    } else {
      // Without a match nothing of the draft may be lost: its state stays as it was and its
      // message is still there.
      EXPECT_EQ(load(id).state, c.edited_since ? ComposeState::Editing : ComposeState::Failed);
      EXPECT_EQ(count("SELECT count(*) FROM message WHERE id = " + std::to_string(d.message_id)), 1);
    }
    // Nothing left for the next case.
    db_.exec("DELETE FROM pending_mutation");
  }
  expect_index_consistent();
}

TEST_F(DraftSend, UndoComesTooLateOnceTheSendWasTaken) {
  const std::int64_t id = open_new();
  auto token = send(id, edit_to("ann@x"));
  ASSERT_TRUE(token);
  // Puts the row in the state it has once the task has taken it; from then on the send cannot be
  // called back.
  db_.exec("UPDATE pending_mutation SET state = 'inflight' WHERE kind = 'draft_send'");
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return drafts::mark_sending(tx, id); }));
  EXPECT_EQ(undo(*token).value(), UndoOutcome::tooLate);
  // An undo that comes too late must leave the draft alone, so it is still being sent.
  EXPECT_EQ(load(id).state, ComposeState::Sending);
}

TEST_F(DraftSend, SendDocumentJoinsTheDraftsOwnSignatureOnlyWhenSwitchedOn) {
  DraftRecord d;
  // The helper is used only for its document of one block; the recipient plays no part here.
  d.doc = edit_to("a@x", "body").doc;
  d.signature = edit_to("a@x", "sig").doc;
  // The body, the separator and the signature are one block each.
  EXPECT_EQ(drafts::send_document(d).blocks.size(), 3u);
  d.include_signature = false;
  // The signature is still in the record but is left out, as the switch decides.
  EXPECT_EQ(drafts::send_document(d), d.doc);
  d.include_signature = true;
  // Switched on without a signature, the document stays as written, with no separator at its end.
  d.signature.reset();
  EXPECT_EQ(drafts::send_document(d), d.doc);
}

}  // namespace
}  // namespace velmorant
