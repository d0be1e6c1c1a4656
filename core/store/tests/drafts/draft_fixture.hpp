// A mail store with one account, its role folders and a conversation of two received messages,
// and short ways to open, load and inspect drafts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/mail_fixture.hpp"
#include "velmorant/store/draft_load.hpp"
#include "velmorant/store/drafts/draft_open.hpp"

namespace velmorant::draft_testing {

class DraftFixture : public mail_testing::MailFixture {
 protected:
  DraftFixture() {
    auto root = mail_testing::conversation_message("root", 1000);
    root.recipients = {{"me@example.com", std::nullopt}};
    root_ = insert(root).message_id;
    reply_ = insert(mail_testing::conversation_message("r1", 2000)).message_id;
  }

  std::int64_t open(const ComposeSpec& spec) {
    auto id = db_.write([&](WriteTx& tx) { return drafts::open_draft(tx, spec); });
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id.value_or(-1);
  }
  std::int64_t open_new() { return open(ComposeSpec::new_message(account_)); }
  DraftRecord load(std::int64_t draft_id) {
    auto d = read::load_draft(*db_.store().readers, draft_id);
    EXPECT_TRUE(d) << (d ? "" : d.error().message);
    return d.value_or(DraftRecord{});
  }
  std::string draft_text(std::int64_t draft_id, const std::string& column) {
    return db_.text_of("SELECT " + column + " FROM draft WHERE id = " + std::to_string(draft_id)).value_or("NULL");
  }
  std::int64_t draft_int(std::int64_t draft_id, const std::string& column) {
    return count("SELECT " + column + " FROM draft WHERE id = " + std::to_string(draft_id));
  }
  std::int64_t message_int(std::int64_t message_id, const std::string& column) {
    return count("SELECT " + column + " FROM message WHERE id = " + std::to_string(message_id));
  }
  std::int64_t outbox_rows(const std::string& where = "1") {
    return count("SELECT count(*) FROM pending_mutation WHERE " + where);
  }

  std::int64_t root_ = 0, reply_ = 0;
};

}  // namespace velmorant::draft_testing
