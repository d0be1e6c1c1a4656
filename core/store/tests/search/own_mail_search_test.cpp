// Mail the user wrote, found by its words in the demo mailbox: a reply kept as a draft, held for
// sending, taken back, sent, and its sent copy synced down with its body, through the store's
// search with the dates held in memory and through the plain statements alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drafts/draft_fixture.hpp"
#include "support/mail_store.hpp"
#include "velmorant/store/content/bodies.hpp"
#include "velmorant/store/demo/demo_mailbox.hpp"
#include "velmorant/store/search/parse.hpp"
#include "velmorant/store/search/run.hpp"
#include "velmorant/store/sync/folder_changes.hpp"

namespace velmorant {
namespace {

using mail_testing::MailStore;

constexpr std::string_view kReplyText = "The quick brown fox jumps over the lazy dog.";

class OwnMailSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto account = store::seed_demo_mailbox(db_.store(), 0);
    ASSERT_TRUE(account) << account.error().message;
    account_ = *account;
    const auto thread = db_.int_of("SELECT thread_id FROM message WHERE subject = 'Quick question'");
    const auto source = db_.int_of("SELECT id FROM message WHERE subject = 'Quick question'");
    ASSERT_TRUE(thread && source);
    thread_ = *thread;
    auto draft = db_.write([&](WriteTx& tx) { return drafts::open_draft(tx, ComposeSpec::reply(*source, false)); });
    ASSERT_TRUE(draft) << draft.error().message;
    draft_ = *draft;
    auto opened = read::load_draft(*db_.store().readers, draft_);
    ASSERT_TRUE(opened) << opened.error().message;
    edit_.to = opened->to;
    edit_.subject = opened->subject;
    edit_.doc.blocks.emplace_back(TextBlock{{}, {}, {TextRun{std::string(kReplyText)}}});
    message_ = opened->message_id;
  }

  // The threads `text` finds: through the store's search, and through the statements alone
  // (without the dates and facts held in memory), which must agree.
  struct Found {
    std::vector<std::int64_t> threads;
    bool relaxed = false;
  };
  Found found(const std::string& text) {
    const SearchQuery query = search::parse::parse_query(text, db_.now(), 0, {}).query;
    auto held = read::search_messages(*db_.store().readers, account_, query, std::nullopt, 0.73F, false, {});
    auto plain = db_.read([&](db::Connection& conn) {
      return search::run::run_search(conn, account_, query, std::nullopt, 0.73F, false, {});
    });
    EXPECT_TRUE(held) << held.error().message;
    EXPECT_TRUE(plain) << plain.error().message;
    if (!held || !plain) return {};
    EXPECT_EQ(held->threads, plain->threads) << text;
    return {held->threads, held->relaxed};
  }

  MailStore db_;
  std::int64_t account_ = 0;
  std::int64_t thread_ = 0;
  std::int64_t draft_ = 0;
  std::int64_t message_ = 0;
  ComposeEdit edit_;
};

// The reply into "Quick question" holds "quick", "brown", "fox", "lazy" and "dog", which no other
// message of the demo holds together. A search leaves drafts out unless it searches Drafts; the
// reply is found in every search from the moment it is sent, while the send is held for undo (in
// the demo, where no provider takes it, it stays so), after it went, and once its copy synced down.
TEST_F(OwnMailSearch, AMessageTheUserWroteIsFoundByItsWordsOnceStored) {
  draft_testing::FakeDraftProvider provider;
  draft_testing::DraftDriver driver(db_, provider);
  std::string token;
  const auto ok = [](const auto& done) {
    EXPECT_TRUE(done) << (done ? "" : done.error().message);
  };
  struct Stage {
    const char* name;
    std::function<void()> act;
    bool sent;  // found by a search of all mail and of Sent; else by a search of Drafts only
  };
  const std::vector<Stage> stages = {
      {"kept as a draft", [&] { ok(db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, draft_, edit_); })); },
       false},
      {"held for sending",
       [&] {
         auto sent = db_.write([&](WriteTx& tx) { return drafts::queue_send(tx, draft_, edit_, false, 10000); });
         ok(sent);
         token = sent.value_or("");
       },
       true},
      {"taken back within the hold",
       [&] { ok(db_.write([&](WriteTx& tx) { return outbox::undo(tx, token); })); }, false},
      {"held again",
       [&] { ok(db_.write([&](WriteTx& tx) { return drafts::queue_send(tx, draft_, edit_, false, 10000); })); },
       true},
      {"sent",
       [&] {
         db_.set_now(db_.now() + 10001);
         driver.run(account_);
         EXPECT_EQ(provider.sent.size(), 1u);
         EXPECT_EQ(db_.int_of("SELECT is_draft FROM message WHERE id = " + std::to_string(message_)), 0);
       },
       true},
      {"its sent copy synced down with its body",
       [&] {
         ASSERT_EQ(provider.sent.size(), 1u);
         RemoteMessage copy;
         copy.remote_id = provider.sent.front();
         copy.containers = {"sent"};
         copy.subject = edit_.subject;
         copy.snippet = "The quick brown fox";
         copy.sender = MailAddress{db_.text_of("SELECT email FROM account WHERE id = " + std::to_string(account_)).value_or(""),
                                   std::nullopt};
         copy.date = db_.now();
         copy.read = true;
         FolderChanges page;
         page.account = account_;
         page.messages = {copy};
         ok(db_.write([&](WriteTx& tx) { return apply::apply_folder_changes(tx, page); }));
         StoredBody body;
         body.remote_id = copy.remote_id;
         body.html = "<p>" + std::string(kReplyText) + "</p>";
         body.text = std::string(kReplyText);
         auto stored = db_.write([&](WriteTx& tx) { return set_body(tx, account_, body); });
         ok(stored);
         EXPECT_EQ(stored.value_or(std::nullopt), message_);
       },
       true},
  };
  const std::vector<std::int64_t> reply_thread{thread_};
  const std::vector<std::int64_t> none;
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    stage.act();
    const std::vector<std::int64_t>& everywhere = stage.sent ? reply_thread : none;
    const std::vector<std::int64_t>& in_drafts = stage.sent ? none : reply_thread;
    EXPECT_EQ(found("lazy dog").threads, everywhere);
    EXPECT_EQ(found("in:sent lazy dog").threads, everywhere);
    EXPECT_EQ(found("in:drafts lazy dog").threads, in_drafts);
    // Every word in the reply alone: the search does not fall back to mail with any of them.
    const Found three = found("quick brown fox");
    EXPECT_EQ(three.relaxed, !stage.sent);
    if (stage.sent) {
      EXPECT_EQ(three.threads, reply_thread);
    }
  }
}

}  // namespace
}  // namespace velmorant
