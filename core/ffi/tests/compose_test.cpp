/*
 * Takes drafts through their life in the core: opening, saving, closing, discarding, sending with
 * a hold, undoing, and the warnings before a send. The fixture seeds a demo account and picks a
 * received thread with its two newest messages, which serve as sources for replies and forwards.
 * The tests act through the core's calls, then check the returned detail as well as the draft,
 * message and pending_mutation rows behind it. Due times are exact sums from kNow, since the
 * fixture's clock moves only when a test advances it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/core_fixture.hpp"
#include "support/synced_demo.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;

// Builds a block with a single span. The kind matters to the warnings test, where the same
// sentence is judged differently in a paragraph and in a quote.
TextBlock block(std::string text, BlockKind kind = BlockKind::paragraph()) {
  TextBlock b;
  b.kind = kind;
  b.spans.push_back(TextRun{std::move(text)});
  return b;
}

ComposeDoc doc_of(std::vector<DocBlock> blocks) { return ComposeDoc{std::move(blocks)}; }

// A complete edit that can be sent as it is: one nameless recipient, a subject, and a body that
// mentions no attachment, so it raises no warning. Tests change just the part they are about.
ComposeEdit edit_to(std::string email, std::string subject = "Hello") {
  ComposeEdit edit;
  edit.to.push_back(Address{std::nullopt, std::move(email)});
  edit.subject = std::move(subject);
  edit.doc = doc_of({block("See you then.")});
  return edit;
}

class Compose : public CoreFixture {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so the tests can rely on all four
  // ids being set.
  void SetUp() override {
    account_ = seed_demo();
    ASSERT_GT(account_, 0);
    // A received thread of two messages or more, and its two newest messages.
    thread_ = count(fmt::format(
        "SELECT thread_id FROM message WHERE account_id = {} AND is_draft = 0 GROUP BY thread_id "
        "HAVING count(*) >= 2 ORDER BY thread_id LIMIT 1",
        account_));
    ASSERT_GT(thread_, 0);
    // The id settles ties between equal dates, so this query and the next one rank the messages
    // alike and can't pick the same one. The thread was chosen with at least two messages, so
    // OFFSET 1 finds a row.
    newest_ = count(fmt::format("SELECT id FROM message WHERE thread_id = {} ORDER BY date DESC, id DESC LIMIT 1",
                                thread_));
    older_ = count(fmt::format(
        "SELECT id FROM message WHERE thread_id = {} ORDER BY date DESC, id DESC LIMIT 1 OFFSET 1", thread_));
  }
  // Returns a value, so it can't use ASSERT: a failed open is recorded and the test goes on with
  // an empty detail, whose later checks may fail too.
  ComposeDetail open(const ComposeSpec& spec) {
    auto got = core_->open_compose(spec);
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(ComposeDetail{});
  }
  // The folders of a message by role, joined.
  std::string folders_of(std::int64_t message) {
    // Goes through a reader connection rather than a write. An empty string means the message is
    // in no folder, because coalesce replaces the null that group_concat gives for no rows;
    // "error" means the query itself failed.
    auto s = store().readers;
    auto got = read::with_reader(*s, [&](db::Connection& c) -> Result<std::string> {
      auto st = c.prepare(
          "SELECT coalesce(group_concat(r, ','), '') FROM (SELECT c.role AS r FROM message_container mc"
          " JOIN container c ON c.id = mc.container_id WHERE mc.message_id = ?1 ORDER BY c.role)");
      if (!st) return std::unexpected(st.error());
      st->bind(1, message);
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      return st->get_text(0);
    });
    return got.value_or("error");
  }
  // Counts over all drafts, and only rows still waiting: one marked inflight or failed is left
  // out.
  std::int64_t queued(std::string_view kind) {
    return count(fmt::format("SELECT count(*) FROM pending_mutation WHERE kind = '{}' AND state = 'queued'", kind));
  }
  void set_state(std::int64_t draft, std::string_view state) {
    // Sets the row directly, to reach a state without running a real send. The error text is
    // written whatever the state is, and the reuse test looks for it.
    auto done = core_->write([&](WriteTx& tx) {
      return tx.conn.execute("UPDATE draft SET state = ?2, last_error = 'it failed' WHERE id = ?1", draft, state);
    });
    ASSERT_TRUE(done) << done.error().message;
  }

  std::int64_t account_ = 0;
  std::int64_t thread_ = 0;
  std::int64_t newest_ = 0;
  std::int64_t older_ = 0;
};

TEST_F(Compose, ANewDraftStartsEditingWithoutSourceOrFiles) {
  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  EXPECT_EQ(d.account, account_);
  EXPECT_EQ(d.kind, ComposeKind::New);
  EXPECT_FALSE(d.source);
  EXPECT_EQ(d.state, ComposeState::Editing);
  EXPECT_TRUE(d.edit.subject.empty());
  EXPECT_TRUE(d.edit.to.empty());
  EXPECT_FALSE(d.edit.include_quote);
  EXPECT_TRUE(d.edit.include_signature);
  EXPECT_TRUE(d.carried.empty());
  EXPECT_FALSE(d.carried_unlisted);
  EXPECT_EQ(folders_of(d.message), "drafts");
  // Looking the draft up by its id and by its message must give the same detail that opening it
  // returned.
  EXPECT_EQ(core_->draft(d.id).value(), d);
  EXPECT_EQ(core_->draft_for_message(d.message).value(), d);
  // A received message gives an empty value here, not an error.
  EXPECT_EQ(core_->draft_for_message(newest_).value(), std::nullopt);
}

// Replies and forwards are matched differently. A reply to either message of the thread finds the
// one unfinished reply, whichever flag is passed, while a forward is found again only for the same
// source message.
TEST_F(Compose, RepliesAndForwardsAreReusedWhileUnfinished) {
  const ComposeDetail reply = open(ComposeSpec::reply(newest_, false));
  EXPECT_EQ(reply.kind, ComposeKind::Reply);
  EXPECT_EQ(reply.thread, thread_);
  EXPECT_EQ(reply.source, newest_);
  EXPECT_TRUE(reply.edit.include_quote);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(reply.edit.subject.rfind("Re: ", 0), 0u) << reply.edit.subject;
  EXPECT_EQ(open(ComposeSpec::reply(newest_, false)).id, reply.id);
  EXPECT_EQ(open(ComposeSpec::reply(older_, true)), reply);  // the same draft, untouched

  const ComposeDetail forward = open(ComposeSpec::forward(newest_));
  EXPECT_EQ(forward.kind, ComposeKind::Forward);
  EXPECT_NE(forward.id, reply.id);
  EXPECT_EQ(open(ComposeSpec::forward(newest_)).id, forward.id);
  EXPECT_NE(open(ComposeSpec::forward(older_)).id, forward.id);

  // A failed draft is reused, and saving it makes it editing again; a discarded one never is.
  set_state(reply.id, "failed");
  const ComposeDetail failed = open(ComposeSpec::reply(newest_, false));
  EXPECT_EQ(failed.id, reply.id);
  EXPECT_EQ(failed.state, ComposeState::Failed);
  EXPECT_EQ(failed.last_error, "it failed");
  // Saving a failed draft does two things besides storing the edit: the state goes back to Editing
  // and the old error is cleared.
  ASSERT_TRUE(core_->save_draft(reply.id, edit_to("ana@example.com")));
  EXPECT_EQ(core_->draft(reply.id)->state, ComposeState::Editing);
  EXPECT_EQ(core_->draft(reply.id)->last_error, std::nullopt);
  auto token = core_->discard_draft(reply.id);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(token->size(), 32u);
  // A discarded draft's message is in no folder, yet its row stays, which is what lets an undo
  // bring it back in a later test.
  EXPECT_EQ(folders_of(reply.message), "");
  EXPECT_NE(open(ComposeSpec::reply(newest_, false)).id, reply.id);
}

// The returned flag tells whether the draft was deleted: true for one never saved, false for one
// saved even once, which stays. An unknown id is NotFound, not false.
TEST_F(Compose, ClosingDeletesOnlyADraftNeverSaved) {
  const ComposeDetail untouched = open(ComposeSpec::new_message(account_));
  EXPECT_EQ(core_->close_draft(untouched.id).value(), true);
  EXPECT_EQ(core_->draft(untouched.id).error().kind, CoreError::Kind::NotFound);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE id = {}", untouched.message)), 0);
  // Accepts either outcome for the thread, gone or left with no messages; what it rules out is a
  // thread that still counts the deleted one.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM thread WHERE id = {} AND msg_count > 0", untouched.thread)), 0);

  const ComposeDetail saved = open(ComposeSpec::new_message(account_));
  ASSERT_TRUE(core_->save_draft(saved.id, edit_to("ana@example.com")));
  EXPECT_EQ(core_->close_draft(saved.id).value(), false);
  EXPECT_TRUE(core_->draft(saved.id));
  EXPECT_EQ(core_->close_draft(987654).error().kind, CoreError::Kind::NotFound);
}

// The first save gives revision 1 and an upload due at kNow + 5000. The second, 1500 ms later,
// gives revision 2 and moves the due time to kNow + 6500. There is still one queued row, so
// repeated saves push the same upload back instead of adding more.
TEST_F(Compose, EverySaveRaisesTheRevisionAndPushesTheUploadBack) {
  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  const ComposeEdit edit = edit_to("ana@example.com", "Plans");
  const std::string rev = fmt::format("SELECT rev FROM draft WHERE id = {}", d.id);
  const std::string due = "SELECT not_before FROM pending_mutation WHERE kind = 'draft_save' AND state = 'queued'";
  ASSERT_TRUE(core_->save_draft(d.id, edit));
  EXPECT_EQ(count(rev), 1);
  EXPECT_EQ(count(due), core_testing::kNow + 5000);
  clock_->advance(1500);
  ASSERT_TRUE(core_->save_draft(d.id, edit));
  EXPECT_EQ(count(rev), 2);
  EXPECT_EQ(count(due), core_testing::kNow + 1500 + 5000);
  EXPECT_EQ(queued("draft_save"), 1);
  const ComposeDetail now = core_->draft(d.id).value();
  EXPECT_EQ(now.edit, edit);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE id = {} AND subject = 'Plans'", d.message)), 1);
}

TEST_F(Compose, RefusalsLeaveTheDraftAndTheOutboxAsTheyWere) {
  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  ASSERT_TRUE(core_->send_draft(d.id, edit_to("ana@example.com"), false));
  // Snapshot of the held draft, and below it the number of outbox rows, both taken before the
  // refused calls so that the end of the test can compare against them.
  const ComposeDetail held = core_->draft(d.id).value();
  ASSERT_EQ(held.state, ComposeState::Held);
  const std::int64_t rows = count("SELECT count(*) FROM pending_mutation");

  struct Case {
    std::string name;
    Status got;
    CoreError::Kind kind;
    std::string message;
  };
  // Drops the value and keeps the error, so that calls with different result types fit the one
  // Status column of the table.
  auto status_of = [](auto result) -> Status {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // The calls run here, in order, while the table is being built; the loop below only looks at
  // their results. An empty message means that just the kind is checked.
  const Case cases[] = {
      {"save held", core_->save_draft(d.id, edit_to("bo@example.com")), CoreError::Kind::InvalidArgument,
       "this draft is no longer being edited"},
      {"discard held", status_of(core_->discard_draft(d.id)), CoreError::Kind::InvalidArgument,
       "this draft is being sent"},
      {"send again", status_of(core_->send_draft(d.id, edit_to("bo@example.com"), false)),
       CoreError::Kind::InvalidArgument, "this draft is already being sent"},
      {"reply to nothing", status_of(core_->open_compose(ComposeSpec::reply(987654, false))),
       CoreError::Kind::NotFound, ""},
      {"save nothing", core_->save_draft(987654, edit_to("bo@example.com")), CoreError::Kind::NotFound, ""},
      {"not a draft", status_of(core_->discard_draft_message(thread_, newest_)), CoreError::Kind::InvalidArgument,
       "that message isn't a draft in this conversation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().kind, c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(c.got.error().message, c.message);
    }
  }
  // Comparing the whole detail would show a refused save that had still stored the new recipient.
  EXPECT_EQ(core_->draft(d.id).value(), held);
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation"), rows);
}

// The account exists but has no drafts folder to put the message in, so the open fails and the
// error message names what is lacking.
TEST_F(Compose, ANewMessageNeedsTheAccountsDraftsFolder) {
  const std::int64_t bare = core_testing::add_bare_account(*core_, account_, "bare@example.com");
  ASSERT_GT(bare, 0);
  auto got = core_->open_compose(ComposeSpec::new_message(bare));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(got.error().message, "drafts folder");
}

// Discards by thread and message id instead of by draft id. The undo must restore both the state
// and the folder, as discarding changes both.
TEST_F(Compose, ADraftInAThreadIsDiscardedFromTheReader) {
  const ComposeDetail reply = open(ComposeSpec::reply(newest_, false));
  ASSERT_TRUE(core_->save_draft(reply.id, edit_to("ana@example.com")));
  auto token = core_->discard_draft_message(thread_, reply.message);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(core_->draft(reply.id)->state, ComposeState::Discarded);
  EXPECT_EQ(core_->undo(*token).value(), UndoOutcome::local);
  EXPECT_EQ(core_->draft(reply.id)->state, ComposeState::Editing);
  EXPECT_EQ(folders_of(reply.message), "drafts");
}

TEST_F(Compose, ASendIsHeldAndUndoWithinTheHoldPutsEverythingBack) {
  const ComposeDetail reply = open(ComposeSpec::reply(newest_, false));
  // Counts the thread's received messages still in the inbox. Drafts are left out, so the reply
  // doesn't affect the number.
  const std::string others_in_inbox = fmt::format(
      "SELECT count(*) FROM message m JOIN message_container mc ON mc.message_id = m.id JOIN container c ON c.id = "
      "mc.container_id WHERE m.thread_id = {} AND m.is_draft = 0 AND c.role = 'inbox'",
      thread_);
  const std::int64_t in_inbox = count(others_in_inbox);
  // With nothing in the inbox beforehand, the later check for zero would pass even if the send
  // archived nothing.
  ASSERT_GT(in_inbox, 0);
  ComposeEdit edit = edit_to("ana@example.com", "Re: plans");
  edit.to.clear();
  edit.bcc.push_back(Address{std::string("Bo"), "bo@example.com"});  // a Bcc recipient alone is enough

  auto sent = core_->send_draft(reply.id, edit, true);
  ASSERT_TRUE(sent) << sent.error().message;
  // The hold is ten seconds, and the queued send carries the same limit as its not_before, kNow +
  // 10000.
  EXPECT_EQ(sent->hold_ms, 10000);
  EXPECT_EQ(sent->undo_token.size(), 32u);
  EXPECT_EQ(core_->draft(reply.id)->state, ComposeState::Held);
  // The message already shows in the sent folder during the hold, and the rest of the thread has
  // left the inbox, although the send is still only queued.
  EXPECT_EQ(folders_of(reply.message), "sent");
  EXPECT_EQ(count(others_in_inbox), 0);
  // The undo token is also the client_uuid of the queued send, which is how the row is found.
  EXPECT_EQ(count(fmt::format("SELECT not_before FROM pending_mutation WHERE client_uuid = '{}'", sent->undo_token)),
            core_testing::kNow + 10000);
  // The archiving move has the same due time as the send, so it can't go out while the send may
  // still be undone.
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation WHERE kind = 'move' AND not_before = " +
                  std::to_string(core_testing::kNow + 10000)),
            1);
  EXPECT_EQ(core_->sends_pending().value(), 1u);

  // 4000 ms into a hold of 10000, so the send has not come due and can still be undone.
  clock_->advance(4000);
  EXPECT_EQ(core_->undo(sent->undo_token).value(), UndoOutcome::local);
  const ComposeDetail back = core_->draft(reply.id).value();
  EXPECT_EQ(back.state, ComposeState::Editing);
  // The edit passed to the send was stored with it, so the undo gives back that text and its Bcc
  // recipient, not the draft as first opened.
  EXPECT_EQ(back.edit, edit);
  EXPECT_EQ(folders_of(reply.message), "drafts");
  EXPECT_EQ(count(others_in_inbox), in_inbox);
  // One token takes back both queued rows, the send and the move; either one left behind would
  // still run at its due time.
  EXPECT_EQ(queued("draft_send"), 0);
  EXPECT_EQ(queued("move"), 0);
  EXPECT_EQ(count(fmt::format("SELECT archive_on_send FROM draft WHERE id = {}", reply.id)), 0);
  EXPECT_EQ(core_->sends_pending().value(), 0u);
}

// A new message is alone in its thread, so there is nothing else to archive. The wish is still
// recorded in archive_on_send, but no move is queued and archive_token stays null.
TEST_F(Compose, ArchivingWithADraftAloneQueuesNoMove) {
  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  ASSERT_TRUE(core_->send_draft(d.id, edit_to("ana@example.com"), true));
  EXPECT_EQ(queued("move"), 0);
  EXPECT_EQ(count(fmt::format("SELECT archive_on_send FROM draft WHERE id = {}", d.id)), 1);
  EXPECT_EQ(count(fmt::format("SELECT archive_token IS NULL FROM draft WHERE id = {}", d.id)), 1);
}

// An edit with no To, Cc or Bcc is refused before anything is queued, and the draft can still be
// edited.
TEST_F(Compose, ADraftWithoutRecipientsIsNotSent) {
  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  ComposeEdit edit = edit_to("ana@example.com");
  edit.to.clear();
  auto got = core_->send_draft(d.id, edit, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "add a recipient first");
  EXPECT_EQ(core_->draft(d.id)->state, ComposeState::Editing);
  EXPECT_EQ(queued("draft_send"), 0);
}

// Follows three held sends. With one set to inflight and one to failed, two are pending, the
// inflight and the queued one, but a flush can hurry only the queued one.
TEST_F(Compose, FlushingLetsHeldSendsGoNowAndPendingCountsHeldAndInFlight) {
  EXPECT_EQ(core_->flush_held_sends().value(), 0u);
  std::vector<ComposeDetail> drafts;
  for (int i = 0; i < 3; ++i) {
    drafts.push_back(open(ComposeSpec::new_message(account_)));
    ASSERT_TRUE(core_->send_draft(drafts.back().id, edit_to("ana@example.com"), false));
  }
  EXPECT_EQ(core_->sends_pending().value(), 3u);
  // One send on its way, one failed: the failed one is no longer pending.
  auto marked = core_->write([&](WriteTx& tx) -> Status {
    // An error here is returned, which fails the whole write, so the second update never runs on
    // its own.
    if (auto ok = tx.conn.execute(
            "UPDATE pending_mutation SET state = 'inflight' WHERE kind = 'draft_send' AND targets LIKE ?1",
            fmt::format("%{}%", drafts[0].message));
        !ok) {
      return ok;
    }
    return tx.conn.execute(
        "UPDATE pending_mutation SET state = 'failed' WHERE kind = 'draft_send' AND targets LIKE ?1",
        fmt::format("%{}%", drafts[1].message));
  });
  ASSERT_TRUE(marked) << marked.error().message;
  EXPECT_EQ(core_->sends_pending().value(), 2u);

  // Moves the clock so that the flushed due time, kNow + 100, can be told from the time the sends
  // were queued.
  clock_->advance(100);
  EXPECT_EQ(core_->flush_held_sends().value(), 1u);
  EXPECT_EQ(count("SELECT not_before FROM pending_mutation WHERE kind = 'draft_send' AND state = 'queued'"),
            core_testing::kNow + 100);
  // The send is already due, so a second flush finds nothing to bring forward.
  EXPECT_EQ(core_->flush_held_sends().value(), 0u);
  // Flushing changes only when the send may go; the draft stays Held.
  EXPECT_EQ(core_->draft(drafts[2].id)->state, ComposeState::Held);
}

TEST_F(Compose, PreSendWarnings) {
  const ComposeDetail d = open(ComposeSpec::new_message(account_));
  struct Case {
    std::string name;
    std::string subject;
    ComposeDoc doc;
    std::optional<std::string> warning;
  };
  // A subject of only spaces or tabs counts as none. Attachment words match in capitals and before
  // a colon, but not inside a longer word such as "reattach", and text in a quote block is
  // ignored. When both are lacking, one combined warning is given.
  const std::vector<Case> cases = {
      {"fine", "Plans", doc_of({block("See you then.")}), std::nullopt},
      {"spaces only", "   ", doc_of({block("See you then.")}), "No subject"},
      {"attached", "Plans", doc_of({block("The report is attached.")}), "No attachment"},
      {"both", "\t", doc_of({block("The report is attached.")}), "No subject or attachment"},
      {"in a quote", "Plans", doc_of({block("The report is attached.", BlockKind::quote())}), std::nullopt},
      {"capitals and colon", "Plans", doc_of({block("ATTACHMENTS: two")}), "No attachment"},
      {"whole words only", "Plans", doc_of({block("Please reattach it")}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComposeEdit edit = edit_to("ana@example.com", c.subject);
    edit.doc = c.doc;
    EXPECT_EQ(core_->pre_send_warning(d.id, edit).value(), c.warning);
  }
  EXPECT_EQ(core_->pre_send_warning(987654, edit_to("ana@example.com")).error().kind, CoreError::Kind::NotFound);
}

TEST_F(Compose, AForwardWhoseFilesAreNotListedYetIsWarnedAbout) {
  // Inline attachments don't count, so this finds a message with a real file for the forward to
  // carry.
  const std::int64_t with_files = count(fmt::format(
      "SELECT m.id FROM message m WHERE m.account_id = {} AND m.is_draft = 0 AND EXISTS(SELECT 1 FROM attachment a "
      "WHERE a.message_id = m.id AND a.is_inline = 0) ORDER BY m.id LIMIT 1",
      account_));
  ASSERT_GT(with_files, 0);
  const ComposeDetail listed = open(ComposeSpec::forward(with_files));
  EXPECT_FALSE(listed.carried.empty());
  EXPECT_FALSE(listed.carried_unlisted);
  // The carried file silences the attachment test.
  ComposeEdit edit = edit_to("ana@example.com");
  edit.doc = doc_of({block("Attached is the file")});
  EXPECT_EQ(core_->pre_send_warning(listed.id, edit).value(), std::nullopt);

  auto unfetched = core_->write(
      [&](WriteTx& tx) { return tx.conn.execute("UPDATE message SET body_state = 0 WHERE id = ?1", with_files); });
  ASSERT_TRUE(unfetched);
  // Only the original's row changed after the forward was opened, so the flag must be worked out
  // when the draft is read and not stored at opening.
  EXPECT_TRUE(core_->draft(listed.id)->carried_unlisted);
  // This edit has a subject and mentions no attachment, so the warning can come only from the
  // files not yet listed.
  EXPECT_EQ(core_->pre_send_warning(listed.id, edit_to("ana@example.com")).value(),
            "The original's files aren't listed yet");
}

}  // namespace
}  // namespace velmorant
