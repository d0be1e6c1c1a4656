/*
 * Checks the commands on threads: marks, moves, labels, triage, draft discards and undo, with the
 * texts they return. Tests pick threads from the demo mailbox by folder role, run a command
 * through the core, then compare the message tables and the queue of pending changes with what
 * they held before. `ThreadCommands` supplies these lookups for a demo account that no worker
 * syncs, so queued changes stay in place until they are undone. `ReadOnlyAccount` builds on it
 * with two synced accounts, one of which may not change mail, to show which commands are refused.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/core_fixture.hpp"
#include "support/synced_demo.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/accounts/label_writes.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;

// The exact text of the refusal, which both tests of the read-only account compare with.
constexpr std::string_view kReadOnly = "mailbox writes (this account can't change mail)";

// An undo token is 32 lower-case hexadecimal digits; upper case or any separator fails.
bool is_token(const std::string& token) {
  return token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The lookups go through `count`, so they give -1 when no row matches. Tests check for a positive
// id before they use a thread whose presence matters.
class ThreadCommands : public CoreFixture {
 protected:
  // The n-th thread (by id) of the account in the folder of that role.
  std::int64_t thread_in(std::int64_t account, std::string_view role, int n = 0) {
    // A thread with several messages in the folder would otherwise appear once per message, and
    // `n` would count messages instead of threads. `n` starts at 0.
    return count(fmt::format(
        "SELECT DISTINCT m.thread_id FROM message m JOIN message_container mc ON mc.message_id = m.id"
        " JOIN container c ON c.id = mc.container_id WHERE m.account_id = {} AND c.role = '{}'"
        " ORDER BY m.thread_id LIMIT 1 OFFSET {}",
        account, role, n));
  }
  std::int64_t folder(std::int64_t account, std::string_view role) {
    return count(fmt::format("SELECT id FROM container WHERE account_id = {} AND role = '{}'", account, role));
  }
  std::int64_t unread_in(std::int64_t thread) {
    return count(fmt::format("SELECT count(*) FROM message WHERE thread_id = {} AND is_read = 0", thread));
  }
  std::int64_t label(std::int64_t account, std::string_view name, LabelScope scope,
                     std::optional<std::int64_t> group = std::nullopt) {
    // Written straight through the writer, not by a core command, so the setup needs no rights on
    // the account. That is how a read-only account can get a server label.
    auto made = core_->write([&](WriteTx& tx) {
      return labels::create_label(tx, account, name, LabelColour::red, scope, group);
    });
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made.value_or(0);
  }
  // Changes still waiting to go to the provider. One command over several threads can be one row:
  // flagging two threads below leaves 1.
  std::int64_t queued() { return count("SELECT count(*) FROM pending_mutation"); }
};

TEST_F(ThreadCommands, MarksGiveAFreshTokenEvenWhenNothingChangesAndUndoFindsNothingForIt) {
  const std::int64_t account = seed_demo();
  const std::int64_t thread = thread_in(account, "inbox");
  ASSERT_GT(thread, 0);

  // An empty list of threads is accepted: it gives a token like any other call and queues nothing.
  auto empty = core_->set_threads_read({}, true);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(is_token(*empty));
  EXPECT_EQ(queued(), 0);

  auto first = core_->set_threads_read({thread}, true);
  ASSERT_TRUE(first) << first.error().message;
  auto again = core_->set_threads_read({thread}, true);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(is_token(*first));
  EXPECT_TRUE(is_token(*again));
  EXPECT_NE(*first, *again);
  EXPECT_NE(*empty, *again);
  EXPECT_EQ(unread_in(thread), 0);
  // At most one row: the first call may queue one if the thread had unread messages, and the
  // repeated call must not add another.
  EXPECT_LE(queued(), 1);

  // The token of the repeated call stands for no change, so undoing it must not reach back to the
  // first call's work.
  EXPECT_EQ(core_->undo(*again).value(), UndoOutcome::nothing);
  EXPECT_EQ(core_->undo(*empty).value(), UndoOutcome::nothing);
  // A well-formed token that no call returned is answered in the same way and is not an error.
  EXPECT_EQ(core_->undo("0123456789abcdef0123456789abcdef").value(), UndoOutcome::nothing);
}

TEST_F(ThreadCommands, UndoOfAQueuedMarkPutsTheMessagesBackLocally) {
  const std::int64_t account = seed_demo();
  // The flag of every message of two threads, before and after.
  const std::int64_t a = thread_in(account, "inbox", 0);
  const std::int64_t b = thread_in(account, "inbox", 1);
  // Comparing sums over both threads shows whether undo restored the old flags. Simply clearing
  // them would also remove flags set before the command, and the sum would come out lower.
  const std::string sum = fmt::format("SELECT sum(flag_state) FROM message WHERE thread_id IN ({}, {})", a, b);
  const std::int64_t before = count(sum);
  auto token = core_->set_threads_flagged({a, b}, true);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE thread_id IN ({}, {}) AND flag_state = 0", a, b)), 0);
  EXPECT_EQ(queued(), 1);
  // The change is still queued, so undo can be done in the store alone: the queue goes from 1 back
  // to 0 and the provider is not involved.
  EXPECT_EQ(core_->undo(*token).value(), UndoOutcome::local);
  EXPECT_EQ(count(sum), before);
  EXPECT_EQ(queued(), 0);
}

TEST_F(ThreadCommands, CommandTextsThroughTheCore) {
  const std::int64_t account = seed_demo();
  std::vector<std::int64_t> inbox;
  for (int i = 0; i < 3; ++i) inbox.push_back(thread_in(account, "inbox", i));
  const std::vector<std::int64_t> two{inbox[0], inbox[1]};
  // One thread of the two has an unread message: the first toggle marks read, the second unread.
  ASSERT_TRUE(core_->set_threads_read({inbox[0]}, true));
  // These two calls fix the starting point, so the first toggle below doesn't depend on how the
  // demo mailbox was seeded.
  ASSERT_TRUE(core_->set_threads_read({inbox[1]}, false));

  struct Case {
    CommandId command;
    std::vector<std::int64_t> threads;
    std::string message;
  };
  // The cases run in order on the same threads, and each toggle depends on the one before it. The
  // first finds a mix and marks both read; the second finds both read and marks them unread. The
  // flag cases work the same way on one thread. The text gives a number for two or three threads
  // and leaves it out for one.
  const Case cases[] = {
      {CommandId::toggleRead, two, "Marked read 2 threads"},
      {CommandId::toggleRead, two, "Marked unread 2 threads"},
      {CommandId::toggleFlag, {inbox[2]}, "Flagged"},
      {CommandId::toggleFlag, {inbox[2]}, "Unflagged"},
      {CommandId::moveToDecide, inbox, "Moved to Decide 3 threads · triage learns from this"},
      {CommandId::alwaysRead, {inbox[0]}, "Always Read for this sender"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto got = core_->run_command(c.command, std::nullopt, c.threads);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->message, c.message);
    // Each of these commands must be undoable, including the sender rule, which is more than a
    // change to the thread.
    ASSERT_TRUE(got->undo_token);
    EXPECT_TRUE(is_token(*got->undo_token));
  }
}

TEST_F(ThreadCommands, RefusedCommandsSayWhyAndChangeNothing) {
  const std::int64_t account = seed_demo();
  const std::int64_t thread = thread_in(account, "inbox");
  std::string compose_title;
  // The title comes from the catalogue, so the expected text below follows a renamed command. An
  // empty title means compose was not found there.
  for (const CommandInfo& info : commands::catalogue()) {
    if (info.id == CommandId::compose) compose_title = info.title;
  }
  ASSERT_FALSE(compose_title.empty());

  struct Case {
    CommandId command;
    std::vector<std::int64_t> threads;
    std::string message;
  };
  // Two commands of different kinds, a mail move and a triage move, are refused for want of
  // threads. Compose gets a valid thread and is refused all the same, because the core doesn't run
  // it.
  const Case cases[] = {
      {CommandId::archive, {}, "the command needs at least one thread"},
      {CommandId::moveToAct, {}, "the command needs at least one thread"},
      {CommandId::compose, {thread}, compose_title + " runs in the shell, not the core"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto got = core_->run_command(c.command, std::nullopt, c.threads);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CoreError::Kind::InvalidArgument);
    EXPECT_EQ(got.error().message, c.message);
  }
  // Checked once after the loop: a row left by any of the refused commands would still be there.
  EXPECT_EQ(queued(), 0);
}

TEST_F(ThreadCommands, TrashInDraftsDiscardsTheDraftInsteadOfMovingIt) {
  const std::int64_t account = seed_demo();
  auto draft = core_->open_compose(ComposeSpec::new_message(account));
  ASSERT_TRUE(draft) << draft.error().message;
  ComposeEdit edit;
  edit.subject = "Plans";
  ASSERT_TRUE(core_->save_draft(draft->id, edit));
  // The drafts folder is passed as the place the command is run from, which makes trash a discard
  // here. Most other calls in these tests pass no folder.
  auto got = core_->run_command(CommandId::trash, folder(account, "drafts"), {draft->thread});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->message, "Draft discarded");
  EXPECT_EQ(core_->draft(draft->id)->state, ComposeState::Discarded);
  // The discarded draft is in no folder at all, so it was not moved to the trash.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message_container WHERE message_id = {}", draft->message)), 0);
  // Undo brings the same draft back to Editing, so the discard must keep its row and content state
  // until then.
  EXPECT_EQ(core_->undo(*got->undo_token).value(), UndoOutcome::local);
  EXPECT_EQ(core_->draft(draft->id)->state, ComposeState::Editing);
}

TEST_F(ThreadCommands, MovesAndLabelsSayWhereTheThreadsWent) {
  const std::int64_t account = seed_demo();
  const std::int64_t a = thread_in(account, "inbox", 0);
  const std::int64_t b = thread_in(account, "inbox", 1);
  // The group is created to hold one label at a time, which the replacement further down depends
  // on.
  const std::int64_t group = core_->write([&](WriteTx& tx) { return labels::create_group(tx, account, "Stage", true); })
                                 .value();
  const std::int64_t doing = label(account, "Doing", LabelScope::local, group);
  const std::int64_t done = label(account, "Done", LabelScope::local, group);

  // The destination is given by folder id, but the text says "Archived" because that folder has
  // the archive role.
  auto moved = core_->move_threads(Destination{Destination::Folder{folder(account, "archive")}}, {a, b}, std::nullopt,
                                   std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->message, "Archived 2 threads");

  auto added = core_->set_label({a}, doing, true);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(added->message, "Added “Doing”");
  // Doing and Done share the group, so adding the second takes the first off the thread, and the
  // text names both labels and the group.
  auto replaced = core_->set_label({a}, done, true);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(replaced->message, "Added “Done” · replaced “Doing” (Stage holds one)");
  // The text alone would not prove the replacement, so the old label must also be gone from each
  // message of the thread.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message_label ml JOIN message m ON m.id = ml.message_id "
                              "WHERE m.thread_id = {} AND ml.label_id = {}",
                              a, doing)),
            0);

  // This destination is given by role instead of id. Thread `b` was archived above, so the move
  // really brings it back.
  auto inbox = core_->move_threads(Destination{Destination::Role{ContainerRole::inbox}}, {b}, std::nullopt,
                                   std::nullopt);
  ASSERT_TRUE(inbox) << inbox.error().message;
  EXPECT_EQ(inbox->message, "Moved to Inbox");
}

TEST_F(ThreadCommands, ASeenMarkOnlyMovesForward) {
  const std::int64_t account = seed_demo();
  // A thread with at least two received messages.
  const std::int64_t thread = count(fmt::format(
      "SELECT thread_id FROM message WHERE account_id = {} AND is_draft = 0 GROUP BY thread_id "
      "HAVING count(*) >= 2 ORDER BY thread_id LIMIT 1",
      account));
  ASSERT_GT(thread, 0);
  // The id breaks ties between equal dates, and the two queries sort in opposite directions. With
  // at least two messages in the thread they therefore give two different messages.
  const std::string newest_sql = fmt::format(
      "SELECT id FROM message WHERE thread_id = {} ORDER BY date DESC, id DESC LIMIT 1", thread);
  const std::string oldest_sql = fmt::format("SELECT id FROM message WHERE thread_id = {} ORDER BY date, id LIMIT 1",
                                             thread);
  const std::int64_t newest = count(newest_sql);
  const std::int64_t oldest = count(oldest_sql);
  // A thread that was never marked has NULL here, which reads as 0 and so differs from any message
  // id.
  const std::string mark = fmt::format("SELECT coalesce(seen_message, 0) FROM thread WHERE id = {}", thread);

  ASSERT_TRUE(core_->mark_seen(thread, newest));
  const std::int64_t after_newest = count(mark);
  EXPECT_NE(after_newest, 0);
  // Marking an older message is accepted without an error, but the stored mark must keep its
  // value.
  ASSERT_TRUE(core_->mark_seen(thread, oldest));
  EXPECT_EQ(count(mark), after_newest);
}

// A read-only account: changes that reach the provider are refused before anything is written;
// triage commands and local labels are allowed.
class ReadOnlyAccount : public ThreadCommands {
 protected:
  // The accounts differ in their scopes and seeds; the seeds also give them separate addresses. A
  // failed ASSERT here keeps the test body from running on ids that were never set.
  void SetUp() override {
    writable_ = core_testing::add_synced_demo(*core_, clock_, 3101, 20, {"Mail.ReadWrite", "Mail.Send"}).account;
    read_only_ = core_testing::add_synced_demo(*core_, clock_, 3102, 20, {"Mail.Read"}).account;
    ASSERT_GT(writable_, 0);
    ASSERT_GT(read_only_, 0);
    thread_ = thread_in(read_only_, "inbox");
    ASSERT_GT(thread_, 0);
  }
  std::int64_t writable_ = 0;
  std::int64_t read_only_ = 0;
  std::int64_t thread_ = 0;
};

TEST_F(ReadOnlyAccount, MarksOverTwoAccountsAreRefusedAndChangeNeither) {
  const std::int64_t other = thread_in(writable_, "inbox");
  ASSERT_GT(other, 0);
  // The messages of both threads stored so far (the engine may still store older ones).
  const std::string unread = fmt::format(
      "SELECT count(*) FROM message WHERE thread_id IN ({}, {}) AND is_read = 0 AND id <= {}", other, thread_,
      count("SELECT max(id) FROM message"));
  // The highest id was put into the query text as a number when the text was built, so both runs
  // count the same messages even if the worker stores more in between.
  const std::int64_t before = count(unread);
  // With no unread message at the start, an unchanged count would prove nothing.
  ASSERT_GT(before, 0);
  // The writable account's thread comes first, so a command that wrote thread by thread would have
  // changed it before reaching the refusal. Rights must be checked for all the threads before the
  // first write.
  auto got = core_->set_threads_read({other, thread_}, true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(got.error().message, kReadOnly);
  EXPECT_EQ(count(unread), before);
  EXPECT_EQ(queued(), 0);
}

TEST_F(ReadOnlyAccount, ProviderChangesAreRefusedAndLocalOnesAllowed) {
  // The two labels sit on the same account and differ in scope alone, and that decides which one
  // may be set: server is refused, local is allowed.
  const std::int64_t local = label(read_only_, "Mine", LabelScope::local);
  const std::int64_t server = label(read_only_, "Shared", LabelScope::server);
  const std::int64_t unread_before = unread_in(thread_);
  struct Case {
    std::string name;
    std::function<Status()> call;
    bool allowed;
  };
  // The calls return different result types. This keeps the error and drops the value, so that one
  // table can hold them all.
  auto status_of = [](auto result) -> Status {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // The calls are stored as functions and run later in the loop, which lets the queue be measured
  // just before each one. Toggling read is refused here just as the direct call is, so a command
  // gives no way around the account's rights.
  const std::vector<Case> cases = {
      {"setThreadsRead", [&] { return status_of(core_->set_threads_read({thread_}, true)); }, false},
      {"setThreadsFlagged", [&] { return status_of(core_->set_threads_flagged({thread_}, true)); }, false},
      {"archive", [&] { return status_of(core_->run_command(CommandId::archive, std::nullopt, {thread_})); }, false},
      {"toggleRead",
       [&] { return status_of(core_->run_command(CommandId::toggleRead, std::nullopt, {thread_})); }, false},
      {"moveThreads",
       [&] {
         return status_of(core_->move_threads(Destination{Destination::Role{ContainerRole::trash}}, {thread_},
                                              std::nullopt, std::nullopt));
       },
       false},
      {"server label", [&] { return status_of(core_->set_label({thread_}, server, true)); }, false},
      {"discardDraftMessage", [&] { return status_of(core_->discard_draft_message(thread_, 1)); }, false},
      {"moveToAct", [&] { return status_of(core_->run_command(CommandId::moveToAct, std::nullopt, {thread_})); }, true},
      {"alwaysDiscard",
       [&] { return status_of(core_->run_command(CommandId::alwaysDiscard, std::nullopt, {thread_})); }, true},
      {"local label", [&] { return status_of(core_->set_label({thread_}, local, true)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so rows queued by an earlier allowed command would not count
    // against a later refused one.
    const std::int64_t rows = queued();
    const Status got = c.call();
    if (c.allowed) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, CoreError::Kind::NotConfigured);
      EXPECT_EQ(got.error().message, kReadOnly);
      EXPECT_EQ(queued(), rows);
    }
  }
  // Holds after the allowed commands as well: triage and a local label must leave the read state
  // of the thread alone.
  EXPECT_EQ(unread_in(thread_), unread_before);
  // A label on a thread is stored per message, so the number of label rows must equal the number
  // of the thread's messages that are not drafts.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message_label WHERE label_id = {}", local)),
            count(fmt::format("SELECT count(*) FROM message WHERE thread_id = {} AND is_draft = 0", thread_)));
}

}  // namespace
}  // namespace velmorant
