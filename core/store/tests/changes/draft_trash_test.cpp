/*
 * Tests moving drafts out of the Drafts folder, by whole threads or one message at a time. A draft
 * with a row in the draft table changes its state to 'discarded', while a draft message without
 * such a row is moved to the trash container. One command can meet both kinds, and its single undo
 * token then has to bring both back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drafts/draft_fixture.hpp"
#include "velmorant/store/changes/change_jobs.hpp"
#include "velmorant/store/changes/thread_commands.hpp"

namespace velmorant {
namespace {

using mail_testing::conversation_message;

class DraftTrash : public draft_testing::DraftFixture {
 protected:
  Result<CommandOutcome> trash(const std::vector<std::int64_t>& threads) {
    return db_.write([&](WriteTx& tx) { return jobs::run_command(tx, "trash", drafts_, threads); });
  }
  Result<std::string> discard(std::int64_t thread, std::int64_t message) {
    return db_.write([&](WriteTx& tx) { return jobs::discard_draft_message(tx, thread, message); });
  }
  std::int64_t message_of(std::int64_t draft) { return draft_int(draft, "message_id"); }
  bool in_trash(std::int64_t message) {
    return count("SELECT count(*) FROM message_container WHERE message_id = " + std::to_string(message) +
                 " AND container_id = " + std::to_string(trash_)) == 1;
  }
};

TEST_F(DraftTrash, OneEditableDraftIsDiscarded) {
  const std::int64_t draft = open_new();
  const std::int64_t thread = thread_of(message_of(draft));
  auto got = trash({thread, thread});  // given twice: discarded once
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->message, "Draft discarded");
  EXPECT_EQ(draft_text(draft, "state"), "discarded");
}

TEST_F(DraftTrash, DraftsWithoutADraftRowGoToTheTrashUnderTheSameToken) {
  const std::int64_t draft = open_new();
  const std::int64_t a = insert(conversation_message("x1", 3000, {"DRAFTS"}, true)).message_id;
  const std::int64_t b = insert(conversation_message("x2", 3001, {"DRAFTS"}, true)).message_id;
  // The command names the threads of the opened draft and of a, never b itself. b goes along
  // because all drafts of a named thread are taken: 1 + 2 = 3.
  auto got = trash({thread_of(message_of(draft)), thread_of(a)});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->message, "Discarded 3 drafts");
  EXPECT_TRUE(in_trash(a));
  EXPECT_TRUE(in_trash(b));
  // The single group row ties both kinds together, so undoing its token takes a out of the Trash
  // and returns the opened draft to 'editing'.
  EXPECT_EQ(count("SELECT count(*) FROM local_undo WHERE kind = 'group' AND token = '" + *got->undo_token + "'"), 1);
  auto undone = db_.write([&](WriteTx& tx) { return jobs::undo(tx, *got->undo_token); });
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_FALSE(in_trash(a));
  EXPECT_EQ(draft_text(draft, "state"), "editing");
}

TEST_F(DraftTrash, NothingInDraftsIsNotFound) {
  auto got = trash({thread_of(root_)});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CoreError::Kind::NotFound);
}

TEST_F(DraftTrash, DiscardingOneDraftMessageOfAThread) {
  const std::int64_t draft = open_new();
  const std::int64_t message = message_of(draft);
  const std::int64_t thread = thread_of(message);
  // The first call pairs a real draft with another conversation; the second names a message that
  // is in the conversation but isn't a draft. Both get the same refusal.
  EXPECT_EQ(discard(thread_of(root_), message).error().message, "that message isn't a draft in this conversation");
  EXPECT_EQ(discard(thread_of(root_), root_).error().message, "that message isn't a draft in this conversation");
  // Setting the state directly lets one draft meet both outcomes: refused while 'held', discarded
  // once it is 'editing' again.
  db_.exec("UPDATE draft SET state = 'held' WHERE id = " + std::to_string(draft));
  EXPECT_EQ(discard(thread, message).error().message, "this draft is being sent");
  db_.exec("UPDATE draft SET state = 'editing' WHERE id = " + std::to_string(draft));
  ASSERT_TRUE(discard(thread, message));
  EXPECT_EQ(draft_text(draft, "state"), "discarded");

  // A draft message never opened here: only it goes to the Trash.
  const std::int64_t loose = insert(conversation_message("r9", 5000, {"DRAFTS"}, true)).message_id;
  // The loose draft must share root_'s thread, or the last check would prove nothing: trashing the
  // whole thread would take root_ along.
  ASSERT_EQ(thread_of(loose), thread_of(root_));
  auto moved = discard(thread_of(root_), loose);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_TRUE(in_trash(loose));
  EXPECT_FALSE(in_trash(root_));
}

}  // namespace
}  // namespace velmorant
