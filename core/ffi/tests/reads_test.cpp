/*
 * Reads the demo account's mail back through the core: threads, attachments, inline images, bodies
 * and contact suggestions. Most tests find their rows by SQL instead of by fixed ids, and some
 * change a row through write before reading it. The results separate two kinds of absence: a
 * missing thread is an error, while an attachment without bytes or an unknown content id is a
 * success holding an empty value.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;

class CoreReads : public CoreFixture {
 protected:
  void SetUp() override { account_ = seed_demo(); }
  std::int64_t account_ = 0;
};

TEST_F(CoreReads, AThreadComesWithItsAccountsAddressAndTheBodyStateOfEachMessage) {
  // At least two messages are needed, so that one can lose its body while another keeps it and the
  // date order has a pair to compare.
  const auto thread = count(
      "SELECT thread_id FROM message GROUP BY thread_id HAVING count(*) >= 2 ORDER BY thread_id LIMIT 1");
  ASSERT_GT(thread, 0);
  // One message loses its body: with no worker for the account it is only headers.
  const auto bare = count("SELECT min(id) FROM message WHERE thread_id = " + std::to_string(thread));
  ASSERT_TRUE(core_->write([&](WriteTx& tx) -> Status {
    return tx.conn.execute("UPDATE message SET body_state = 0 WHERE id = ?1", bare);
  }));

  auto detail = core_->thread(thread);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(detail->id, thread);
  EXPECT_EQ(detail->account, account_);
  EXPECT_EQ(detail->own_address, "you@studio.example") << "the demo account's address";
  ASSERT_GE(detail->messages.size(), 2u);
  // Starts at 1 because each message is compared with the one before it; equal dates are allowed.
  for (std::size_t i = 1; i < detail->messages.size(); ++i) {
    EXPECT_LE(detail->messages[i - 1].date_unix_ms, detail->messages[i].date_unix_ms);
  }
  for (const auto& m : detail->messages) {
    // Only the changed message may report headersOnly; the update must not show in the rest of the
    // thread.
    EXPECT_EQ(m.body_state, m.id == bare ? BodyState::headersOnly : BodyState::cached) << m.id;
  }
}

TEST_F(CoreReads, AMissingThreadIsNotFound) {
  auto detail = core_->thread(987'654);
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().kind, CoreError::Kind::NotFound);
}

TEST_F(CoreReads, AttachmentsShowWhetherTheirBytesAreHereAndOpenAsCopies) {
  const auto pdf_message = count("SELECT message_id FROM attachment WHERE mime = 'application/pdf' LIMIT 1");
  const auto pdf = count("SELECT id FROM attachment WHERE mime = 'application/pdf' LIMIT 1");
  ASSERT_GT(pdf, 0);
  const auto thread = count("SELECT thread_id FROM message WHERE id = " + std::to_string(pdf_message));
  auto detail = core_->thread(thread);
  ASSERT_TRUE(detail) << detail.error().message;
  // Without this flag the loops would pass even if the thread came back without the attachment.
  bool seen = false;
  for (const auto& m : detail->messages) {
    for (const auto& a : m.attachments) {
      if (a.id != pdf) continue;
      seen = true;
      EXPECT_EQ(a.mime, "application/pdf");
      EXPECT_EQ(a.state.kind, AttachmentState::Kind::local);
    }
  }
  EXPECT_TRUE(seen);

  auto copy = core_->attachment_path(pdf);
  ASSERT_TRUE(copy) << copy.error().message;
  // The result has two layers: the first check is that the call succeeded, this one that there is
  // a path. The copy lies under the opened directory and keeps the attachment's file name.
  ASSERT_TRUE(*copy);
  EXPECT_TRUE(std::filesystem::exists(**copy));
  EXPECT_EQ(std::filesystem::path(**copy).filename(), "Retainer-Q1-redlines.pdf");
  EXPECT_NE(copy->value().find("/data/opened/"), std::string::npos) << **copy;

  // An attachment whose bytes are not here opens nothing.
  ASSERT_TRUE(core_->write([&](WriteTx& tx) -> Status {
    return tx.conn.execute("UPDATE attachment SET sha256 = NULL WHERE id = ?1", pdf);
  }));
  auto none = core_->attachment_path(pdf);
  // The call still succeeds; only the path inside it is empty.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(CoreReads, InlineImagesAreServedOnlyWhenDownloaded) {
  const auto message = count("SELECT message_id FROM attachment WHERE content_id IS NOT NULL LIMIT 1");
  ASSERT_GT(message, 0);
  const auto cid = text("SELECT content_id FROM attachment WHERE content_id IS NOT NULL AND message_id = " +
                        std::to_string(message));
  ASSERT_FALSE(cid.empty());
  auto image = core_->inline_image(message, cid);
  ASSERT_TRUE(image);
  ASSERT_TRUE(*image);
  EXPECT_EQ((*image)->mime, "image/png");
  // Same message, other content id, so it is the id alone that finds no image.
  auto unknown = core_->inline_image(message, "nobody@here");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

TEST_F(CoreReads, ABodyIsShownFromTheStoreWithoutAWorker) {
  const auto message = count("SELECT id FROM message WHERE body_state = 2 ORDER BY id LIMIT 1");
  // A stored body must be ready whether or not remote content is asked for.
  for (bool remote : {false, true}) {
    auto body = core_->message_body(message, remote, false);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(body->kind, BodyResult::Kind::ready);
    EXPECT_FALSE(body->html.document.empty());
  }
}

TEST_F(CoreReads, SuggestionsLeaveOutExcludedAndOwnAddressesAndKeepToTheLimit) {
  // The first letter that several demo contacts share.
  std::string typed;
  std::vector<ContactMatch> all;
  // Stops at the first letter with two matches or more. If "a" finds one contact and "b" finds
  // three, typed ends as "b" and all holds those three.
  for (char c = 'a'; c <= 'z' && all.size() < 2; ++c) {
    typed = std::string(1, c);
    auto found = core_->contact_suggestions(account_, typed, {}, 50);
    ASSERT_TRUE(found) << found.error().message;
    all = *found;
  }
  ASSERT_GE(all.size(), 2u);
  const std::string excluded = all.front().email;
  auto rest = core_->contact_suggestions(account_, typed, {excluded}, 50);
  ASSERT_TRUE(rest);
  for (const auto& match : *rest) {
    EXPECT_NE(match.email, excluded);
    EXPECT_NE(match.email, "you@studio.example");
  }
  // Exactly one fewer: the exclusion removes that address and nothing else. This holds only while
  // the matches stay below the limit of 50, since beyond it another contact could fill the freed
  // place.
  EXPECT_EQ(rest->size(), all.size() - 1);
  // At least two contacts match this letter, so a single result shows the limit at work.
  auto one = core_->contact_suggestions(account_, typed, {}, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

}  // namespace
}  // namespace velmorant
