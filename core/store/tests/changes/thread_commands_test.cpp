/*
 * Checks the user-level thread commands: which change a command or destination leads to, and the
 * exact text shown for it. Commands go through jobs::run_command, jobs::move_threads or
 * jobs::set_label, each in its own write, and return a message with an optional undo token. Most
 * expectations compare that text, with errors folded into the same string. Later steps in a test
 * often depend on what earlier ones stored, so their order matters. Refusals are checked against a
 * snapshot of all the tables a command could change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/changes/change_jobs.hpp"
#include "velmorant/store/changes/thread_commands.hpp"
#include "velmorant/store/changes/undo.hpp"

namespace velmorant {
namespace {

using mail_testing::conversation_message;
using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kNow = 1'700'000'000'000;  // the test store's clock

class ThreadCommands : public MailFixture {
 protected:
  // Stores one message and returns its thread. The date rises with each call, so messages made
  // later in a test are also newer.
  std::int64_t thread(const std::string& remote, std::vector<std::string> in = {"INBOX"}, bool read = false) {
    auto m = message(remote, ++date_, "Subject " + remote, std::move(in));
    m.read = read;
    return thread_of(insert(m).message_id);
  }
  Result<CommandOutcome> run(std::string_view command, const std::vector<std::int64_t>& threads,
                             std::optional<std::int64_t> folder = std::nullopt) {
    // Stands in for the application's command table and knows a single entry, marked as one that
    // runs in the shell. For other names it returns nothing, so the core has to word its error
    // from the command name itself: "composeNew" becomes "ComposeNew".
    const CommandLookup lookup = [](std::string_view name) -> std::optional<CommandEntry> {
      if (name == "moveToFolder") return CommandEntry{"Move to folder…", true};
      return std::nullopt;
    };
    return db_.write([&](WriteTx& tx) { return jobs::run_command(tx, command, folder, threads, lookup); });
  }
  // folder and label say where the threads are being shown, not where they go. The destination is
  // in to.
  Result<CommandOutcome> move(const std::vector<std::int64_t>& threads, const Destination& to,
                              std::optional<std::int64_t> folder = std::nullopt,
                              std::optional<std::int64_t> label = std::nullopt) {
    return db_.write([&](WriteTx& tx) { return jobs::move_threads(tx, to, threads, folder, label); });
  }
  Result<CommandOutcome> label(const std::vector<std::int64_t>& threads, std::int64_t id, bool on) {
    return db_.write([&](WriteTx& tx) { return jobs::set_label(tx, threads, id, on); });
  }
  // Folds success and failure into one string so that a table can compare both. An error with an
  // empty message gives exactly "error: ".
  std::string text_of(const Result<CommandOutcome>& got) { return got ? got->message : "error: " + got.error().message; }
  // Covers the queue, the undo tokens and the last_moved_at stamps as well as the mail itself, so
  // a refusal that had already queued or stamped something would be noticed.
  std::vector<std::string> everything() {
    std::vector<std::string> rows;
    for (const char* sql : {"SELECT id, is_read, flag_state, thread_id FROM message ORDER BY id",
                            "SELECT message_id, container_id FROM message_container ORDER BY 1, 2",
                            "SELECT message_id, label_id FROM message_label ORDER BY 1, 2",
                            "SELECT id, kind, targets, args FROM pending_mutation ORDER BY id",
                            "SELECT token FROM local_undo ORDER BY token",
                            "SELECT message_id, label, source FROM triage ORDER BY 1",
                            "SELECT id, last_moved_at FROM container ORDER BY id",
                            "SELECT id, last_moved_at FROM label ORDER BY id"}) {
      for (auto& r : db_.rows_of(sql)) rows.push_back(std::move(r));
    }
    return rows;
  }
  std::int64_t date_ = 0;
};

TEST_F(ThreadCommands, TextsAndToggles) {
  const std::int64_t unread = thread("a");
  const std::int64_t read = thread("b", {"INBOX"}, true);
  // A toggle picks one direction for the whole selection. One of the two is unread, so both end up
  // read; the next call finds its thread read and turns it to unread.
  EXPECT_EQ(text_of(run("toggleRead", {unread, read})), "Marked read 2 threads");
  EXPECT_EQ(count("SELECT count(*) FROM message WHERE is_read = 1"), 2);
  EXPECT_EQ(text_of(run("toggleRead", {read})), "Marked unread");
  // The text counts the ids passed in, repeats included: the same thread twice reads as 2 threads.
  EXPECT_EQ(text_of(run("toggleFlag", {unread, unread})), "Flagged 2 threads");
  EXPECT_EQ(text_of(run("toggleFlag", {unread})), "Unflagged");
  EXPECT_EQ(text_of(run("moveToRead", {unread})), "Moved to Read · triage learns from this");
  EXPECT_EQ(text_of(run("moveToAct", {unread, read})), "Moved to Act 2 threads · triage learns from this");
  // Unlike the other texts this one leaves out the count, although two threads are passed.
  EXPECT_EQ(text_of(run("alwaysDiscard", {unread, read})), "Always Discard for this sender");
  EXPECT_EQ(text_of(run("archive", {unread, read, thread("c")})), "Archived 3 threads");
  EXPECT_EQ(text_of(run("moveToInbox", {unread})), "Moved to Inbox");
  EXPECT_EQ(text_of(run("trash", {unread})), "Moved to Trash");
}

TEST_F(ThreadCommands, RefusalsLeaveEveryTableAsItWas) {
  const std::int64_t t = thread("a");
  const std::int64_t in_drafts = thread("d", {"DRAFTS"});
  const std::int64_t system_label = db_.add_label(account_, "system", std::string("SYS"), "Important");
  const std::int64_t deleting = db_.add_label(account_, "server", std::string("L1"), "Going");
  db_.exec("UPDATE label SET pending = 'delete' WHERE id = " + std::to_string(deleting));
  // Has to come after the threads and labels are made and before the table below, because the
  // table's initialisers run the commands.
  const auto before = everything();
  struct Case {
    const char* name;
    Result<CommandOutcome> got;
    std::string text;
  };
  // Each entry holds the result of a command that has already run. Two entries are wrong in two
  // ways at once, with no threads plus a shell command or a label being deleted; they fix that the
  // empty selection is reported first.
  const std::vector<Case> cases = {
      {"no threads, shell command", run("moveToFolder", {}), "error: the command needs at least one thread"},
      {"shell command", run("moveToFolder", {t}), "error: Move to folder… runs in the shell, not the core"},
      {"unknown command", run("composeNew", {t}), "error: ComposeNew is not a core command"},
      {"archive in Drafts", run("archive", {in_drafts}, drafts_),
       "error: a draft stays in Drafts until it is sent or discarded"},
      {"snoozed role", move({t}, Destination{Destination::Role{ContainerRole::snoozed}}, drafts_),
       "error: mail can't be moved into that folder"},
      {"system label", move({t}, Destination{Destination::Label{system_label}}),
       "error: mail can't be moved to that label"},
      {"label being deleted", move({t}, Destination{Destination::Label{deleting}}), "error: "},
      {"labelling with a label being deleted", label({t}, deleting, true), "error: "},
      {"no threads to label", label({}, deleting, true), "error: the command needs at least one thread"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.got), c.text) << c.name;
  EXPECT_EQ(everything(), before);
}

TEST_F(ThreadCommands, FolderMovesStampTheFolder) {
  const std::int64_t t = thread("a");
  const std::int64_t receipts = db_.add_container(account_, "Receipts");
  EXPECT_EQ(text_of(move({t}, Destination{Destination::Folder{receipts}})), "Moved to Receipts");
  EXPECT_EQ(count("SELECT last_moved_at FROM container WHERE id = " + std::to_string(receipts)), kNow);
  // With several threads the count moves into the middle of the sentence. The first thread is in
  // Receipts already and is counted all the same.
  EXPECT_EQ(text_of(move({t, thread("b")}, Destination{Destination::Folder{receipts}})), "Moved 2 threads to Receipts");
  EXPECT_EQ(text_of(move({t}, Destination{Destination::Folder{inbox_}})), "Moved to Inbox");
  // Still one stamped folder: the move into the Inbox left last_moved_at empty there, so the stamp
  // is kept for the user's own folder.
  EXPECT_EQ(count("SELECT count(*) FROM container WHERE last_moved_at IS NOT NULL"), 1);
}

TEST_F(ThreadCommands, TrashFromSentMovesOnlyTheSentMessages) {
  const std::int64_t received = insert(conversation_message("root", 1)).message_id;
  const std::int64_t mine = insert(conversation_message("r1", 2, {"SENT"})).message_id;
  // Passing Sent as the folder on show narrows the command to the messages in it. The received
  // message of the same thread stays in the Inbox.
  EXPECT_EQ(text_of(run("trash", {thread_of(received)}, sent_)), "Moved to Trash");
  EXPECT_EQ(db_.rows_of("SELECT container_id FROM message_container WHERE message_id = " + std::to_string(mine) +
                        " ORDER BY 1"),
            (std::vector<std::string>{std::to_string(sent_), std::to_string(trash_)}));  // multi-label: Sent stays
  EXPECT_EQ(count("SELECT container_id FROM message_container WHERE message_id = " + std::to_string(received)), inbox_);
}

TEST_F(ThreadCommands, MovingToALabel) {
  const std::int64_t a = db_.add_label(account_, "server", std::string("LA"), "Alpha");
  const std::int64_t b = db_.add_label(account_, "server", std::string("LB"), "Beta");
  const std::int64_t t = thread("a");
  // Moving from a folder to a label takes two changes: add the label, then leave the Inbox. They
  // are queued as two rows in that order and joined by one group token, so that the user undoes
  // them in one step.
  auto moved = move({t}, Destination{Destination::Label{b}}, inbox_);
  EXPECT_EQ(text_of(moved), "Moved to “Beta”");
  EXPECT_EQ(db_.rows_of("SELECT kind FROM pending_mutation ORDER BY id"), (std::vector<std::string>{"set_label", "move"}));
  EXPECT_EQ(count("SELECT count(*) FROM local_undo WHERE kind = 'group'"), 1);
  EXPECT_EQ(count("SELECT last_moved_at FROM label WHERE id = " + std::to_string(b)), kNow);
  auto undone = db_.write([&](WriteTx& tx) { return jobs::undo(tx, *moved->undo_token); });
  ASSERT_TRUE(undone);
  // Neither row has been sent, so both are simply dropped and the outcome is local. The label is
  // gone and the message is back in the Inbox.
  EXPECT_EQ(*undone, UndoOutcome::local);
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message_label"), 0);
  EXPECT_EQ(count("SELECT container_id FROM message_container"), inbox_);

  // Shown under A, moved to B: add B and take A off. Shown under A, moved to A: only add A.
  db_.exec("INSERT INTO message_label(message_id, label_id) SELECT id, " + std::to_string(a) + " FROM message");
  // No folder is given, so there is nothing to leave and no "move" row: one set_label adds Beta,
  // the other removes Alpha.
  EXPECT_EQ(text_of(move({t, t}, Destination{Destination::Label{b}}, std::nullopt, a)), "Moved 2 threads to “Beta”");
  EXPECT_EQ(db_.rows_of("SELECT kind FROM pending_mutation ORDER BY id"),
            (std::vector<std::string>{"set_label", "set_label"}));
  // Empties the queue so that the next count covers the next move alone.
  db_.exec("DELETE FROM pending_mutation");
  // Source and destination are the same label. Taking off the source here would remove the label
  // the user asked for; instead the call succeeds and queues nothing.
  auto same = move({t}, Destination{Destination::Label{b}}, std::nullopt, b);
  ASSERT_TRUE(same);
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation"), 0);  // B is there already

  // Comes last because it changes the account for all that follows. Such an account can't take a
  // label as the place of a message.
  db_.exec("UPDATE account SET membership = 'exclusive'");
  EXPECT_EQ(text_of(move({t}, Destination{Destination::Label{b}})), "error: this account moves mail to folders");
}

TEST_F(ThreadCommands, ExclusiveGroupLabelSaysWhatItReplaced) {
  db_.exec("INSERT INTO label_group(id, account_id, name, exclusive) VALUES (1, 1, 'Priority', 1)");
  const std::int64_t now = db_.add_label(account_, "local", std::nullopt, "Now");
  const std::int64_t soon = db_.add_label(account_, "local", std::nullopt, "Soon");
  const std::int64_t later = db_.add_label(account_, "local", std::nullopt, "Later");
  db_.exec("UPDATE label SET group_id = 1");
  const std::int64_t m1 = insert(conversation_message("root", 1)).message_id;
  const std::int64_t m2 = insert(conversation_message("r1", 2)).message_id;
  const std::int64_t t = thread_of(m1);
  // The two messages carry different siblings, so a single labelling has to replace two labels
  // within one thread.
  db_.exec("INSERT INTO message_label(message_id, label_id) VALUES (" + std::to_string(m1) + ", " +
           std::to_string(soon) + "), (" + std::to_string(m2) + ", " + std::to_string(later) + ")");
  // The replaced names are gathered over all messages and listed by name: "Later" stands before
  // "Soon", although "Soon" was created first.
  EXPECT_EQ(text_of(label({t}, now, true)), "Added “Now” · replaced “Later”, “Soon” (Priority holds one)");
  EXPECT_EQ(db_.rows_of("SELECT DISTINCT label_id FROM message_label"), std::vector<std::string>{std::to_string(now)});
  // Both messages and both replacements fit into one row, since a row holds a state for each
  // message.
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation"), 1);
  // The new thread never had the label but is counted, as the number is that of the selection.
  EXPECT_EQ(text_of(label({t, thread("x")}, now, false)), "Removed “Now” on 2 threads");
  // The removal left no sibling to replace, so the second half of the text is dropped.
  EXPECT_EQ(text_of(label({t}, now, true)), "Added “Now”");
}

}  // namespace
}  // namespace velmorant
