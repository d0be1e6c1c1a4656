#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/mail_fixture.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/threads/message_removal.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;

class MessageRemoval : public MailFixture {
 protected:
  // Every kind of row that hangs on message `id`, plus a blob and a training label.
  void hang_rows_on(std::int64_t id) {
    const std::string m = std::to_string(id);
    const auto label = db_.add_label(account_, "local", std::nullopt, "Mine");
    db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('aa', 1, 0);"
             "INSERT INTO draft(id, client_uuid, account_id, message_id, kind) VALUES (7, 'u7', " +
             std::to_string(account_) + ", " + m + ", 'new');" +
             "INSERT INTO draft_attachment(draft_id, sha256, filename, size) VALUES (7, 'aa', 'f', 1);"
             "INSERT INTO sync_seen(account_id, scope, message_id) VALUES (1, 's', " + m + ");" +
             "INSERT INTO message_html(id, html, fetched_at) VALUES (" + m + ", 'x', 0);" +
             "INSERT INTO message_label(message_id, label_id) VALUES (" + m + ", " + std::to_string(label) + ");" +
             "INSERT INTO message_ref(account_id, ref_id, message_id) VALUES (1, 'p@x', " + m + ");" +
             "INSERT INTO contact(id, account_id, email) VALUES (3, 1, 'c@x');"
             "INSERT INTO message_participant(message_id, contact_id, role) VALUES (" + m + ", 3, 1);" +
             "INSERT INTO attachment(message_id, remote_id, sha256) VALUES (" + m + ", 'a1', 'aa');" +
             "INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at) VALUES (" + m +
             ", 'act', 1, 'user', 'user', 0);" +
             "INSERT INTO summary(message_id, content_hash, text, model, prompt_ver) VALUES (" + m +
             ", 'h', 't', 'm', 'p');" +
             "INSERT INTO message_vec(rowid, model_id, embedding, coarse) VALUES (" + m +
             ", 1, vec_int8(zeroblob(768)), vec_bit(zeroblob(96)));" +
             "INSERT INTO ai_work(message_id, task, lane) VALUES (" + m + ", 'embed', 5);" +
             "INSERT INTO training_label(message_id, label, weight, origin, at) VALUES (" + m +
             ", 'act', 1, 'correction', 0);");
  }

  Status remove(std::int64_t id) {
    return db_.write([&](WriteTx& tx) { return delete_message(tx, id); });
  }
};

TEST_F(MessageRemoval, RemovesEveryRowThatHangsOnTheMessage) {
  const auto kept = insert(message("keep", kT0)).message_id;
  const auto gone = insert(message("gone", kT0 + 1, "Other")).message_id;
  hang_rows_on(gone);
  const std::int64_t thread = thread_of(gone);

  ASSERT_TRUE(remove(gone));
  const std::pair<const char*, const char*> rows[] = {
      {"draft", "message_id"},        {"sync_seen", "message_id"},   {"message_text", "id"},
      {"message_html", "id"},         {"message_container", "message_id"}, {"message_label", "message_id"},
      {"message_ref", "message_id"},  {"message_participant", "message_id"}, {"attachment", "message_id"},
      {"triage", "message_id"},       {"summary", "message_id"},     {"ai_work", "message_id"},
      {"message_vec", "rowid"},
  };
  for (const auto& [table, column] : rows) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE " + column + " = " + std::to_string(gone)),
              0)
        << table;
  }
  EXPECT_EQ(count("SELECT count(*) FROM draft_attachment"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message WHERE id = " + std::to_string(gone)), 0);
  // What is not the message's own stays: the blob, the training label, the other message.
  EXPECT_EQ(count("SELECT count(*) FROM blob"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM training_label"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM message WHERE id = " + std::to_string(kept)), 1);

  // The thread row stays until its refresh, which deletes the emptied thread.
  EXPECT_EQ(count("SELECT count(*) FROM thread WHERE id = " + std::to_string(thread)), 1);
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return aggregate::refresh_thread(tx, thread); }));
  EXPECT_EQ(count("SELECT count(*) FROM thread WHERE id = " + std::to_string(thread)), 0);
  expect_index_consistent();

  // A second removal, and one of an id never stored, succeed and change nothing.
  ASSERT_TRUE(remove(gone));
  ASSERT_TRUE(remove(123456));
  EXPECT_EQ(count("SELECT count(*) FROM message"), 1);
}

}  // namespace
}  // namespace velmorant
