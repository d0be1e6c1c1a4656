/*
 * Checks corrections of a thread's triage label and the forgetting of learned triage memory, both
 * of which stay in the local database. A correction rewrites the triage and training rows of the
 * thread's messages and leaves a token in local_undo; outbox::undo takes that token and has to put
 * the earlier rows back exactly. Snapshots of the triage tables before and after prove this. The
 * memory tests add entries by SQL, call forget, and look at the returned flag and at what remains.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/changes/split_moves.hpp"
#include "velmorant/store/changes/undo.hpp"

namespace velmorant {
namespace {

using mail_testing::conversation_message;
using mail_testing::MailFixture;

class SplitMoves : public MailFixture {
 protected:
  // Flattens five queries into one list, each with a fixed order so that equal tables give equal
  // lists. Timestamps, confidence and reason are included, so an undo that brings back a label but
  // not its decided_at value of 10 fails the comparison.
  std::vector<std::string> triage_state() {
    std::vector<std::string> rows;
    for (const char* sql : {"SELECT message_id, label, confidence, source, model_ver, decided_at, reason FROM triage ORDER BY 1",
                            "SELECT message_id, label, weight, origin, at FROM training_label ORDER BY 1, 4",
                            "SELECT account_id, scope, key, label, count, always, updated_at FROM triage_memory ORDER BY 1, 2, 3",
                            "SELECT account_id, day, lang, label, routed, moved, rescued FROM triage_stat ORDER BY 1, 2, 3, 4",
                            "SELECT id, split FROM thread ORDER BY id"}) {
      for (auto& r : db_.rows_of(sql)) rows.push_back(std::move(r));
    }
    return rows;
  }
};

TEST_F(SplitMoves, CorrectionAndItsUndoRestoreEveryRow) {
  const std::int64_t m1 = insert(conversation_message("root", 1)).message_id;
  const std::int64_t m2 = insert(conversation_message("r1", 2)).message_id;
  // This message has no earlier row. Together the three cover a triage row to restore, a training
  // label to restore, and rows that the undo has to delete.
  insert(conversation_message("r2", 3));
  const std::int64_t t = thread_of(m1);
  // Earlier state: a model row on m1 and an earlier correction label on m2.
  db_.exec("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at) VALUES (" +
           std::to_string(m1) + ", 'read', 0.5, 'model', 'm1', 10)");
  db_.exec("INSERT INTO training_label(message_id, label, weight, origin, at) VALUES (" + std::to_string(m2) +
           ", 'discard', 5.0, 'correction', 20)");
  // Triage work still waiting for a message; the correction must drop it, since the user has
  // decided. ai_work isn't part of triage_state, so the later comparison says nothing about it.
  db_.exec("INSERT INTO ai_work(message_id, task, lane) VALUES (" + std::to_string(m2) + ", 'triage', 1)");
  const auto before = triage_state();

  // The thread is passed twice on purpose. The counts below must still be 3, one for each message.
  auto token = db_.write([&](WriteTx& tx) { return triage::correct_threads(tx, {t, t}, Triage::act, false); });
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(count("SELECT count(*) FROM triage WHERE source = 'user' AND confidence = 1.0 AND label = 'act'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM training_label WHERE origin = 'correction' AND weight = 5.0 AND label = 'act'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM ai_work WHERE task = 'triage'"), 0);
  EXPECT_EQ(db_.text_of("SELECT split FROM thread WHERE id = " + std::to_string(t)), "act");
  EXPECT_EQ(db_.text_of("SELECT kind FROM local_undo WHERE token = '" + *token + "'"), "correction");
  // The correction queues nothing for the provider, which is why its token lives in local_undo.
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation"), 0);

  auto undone = db_.write([&](WriteTx& tx) { return outbox::undo(tx, *token); });
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(*undone, UndoOutcome::local);
  EXPECT_EQ(triage_state(), before);
  EXPECT_EQ(count("SELECT count(*) FROM local_undo"), 0);
  auto again = db_.write([&](WriteTx& tx) { return outbox::undo(tx, *token); });
  // The fallback is a value that can't match, so an error fails the check as well. The same
  // pattern is used below with true and false.
  EXPECT_EQ(again.value_or(UndoOutcome::tooLate), UndoOutcome::nothing);
}

TEST_F(SplitMoves, NoMessagesIsNotFound) {
  auto got = db_.write([&](WriteTx& tx) { return triage::correct_threads(tx, {4242}, Triage::act, false); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, CoreError::Kind::NotFound);
  // A refused correction must not leave an undo entry behind.
  EXPECT_EQ(count("SELECT count(*) FROM local_undo"), 0);
}

TEST_F(SplitMoves, ForgettingAMemoryEntry) {
  auto forget = [&](const char* scope, const char* key) {
    return db_.write([&](WriteTx& tx) { return triage_memory::forget(tx, account_, scope, key); });
  };
  // false means that no entry matched; this isn't an error.
  EXPECT_EQ(forget("sender", "nobody@example.com").value_or(true), false);
  // The SQL writes account 1 while forget is given account_, so this relies on the fixture's
  // account having id 1.
  db_.exec("INSERT INTO triage_memory(account_id, scope, key, label, count, always, updated_at)"
           " VALUES (1, 'list', 'news.example.com', 'read', 3, 0, 1)");
  EXPECT_EQ(forget("list", "news.example.com").value_or(false), true);
  EXPECT_EQ(count("SELECT count(*) FROM triage_memory"), 0);
}

TEST_F(SplitMoves, ForgettingASenderSendsItsMailBackToTheModel) {
  const std::int64_t m = insert(conversation_message("root", 1)).message_id;
  const std::int64_t t = thread_of(m);
  db_.exec("UPDATE message SET body_state = 2 WHERE id = " + std::to_string(m));
  db_.exec("INSERT INTO triage_memory(account_id, scope, key, label, count, always, updated_at)"
           " VALUES (1, 'sender', 'sender@example.com', 'discard', 2, 0, 1)");
  // A label that came from the sender entry above: source and reason both point to memory.
  // Forgetting the entry has to remove this row too, or the message would keep a label whose
  // ground is gone.
  db_.exec("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at, reason) VALUES (" +
           std::to_string(m) + ", 'discard', 1.0, 'memory', 'memory', 5, 'memory|sender|learned')");
  change("", {t});
  auto forgot = db_.write([&](WriteTx& tx) { return triage_memory::forget(tx, account_, "sender", "sender@example.com"); });
  ASSERT_TRUE(forgot) << forgot.error().message;
  EXPECT_TRUE(*forgot);
  EXPECT_EQ(count("SELECT count(*) FROM triage"), 0);
  // Requires just that the thread has left 'discard', not which split it gets instead.
  EXPECT_NE(db_.text_of("SELECT split FROM thread WHERE id = " + std::to_string(t)), "discard");
}

}  // namespace
}  // namespace velmorant
