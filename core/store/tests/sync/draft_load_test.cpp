/*
 * Checks how a stored draft row becomes a DraftRecord: plain columns, JSON columns, the files a
 * forward carries along, and the errors for damaged or missing rows. The fixture stores a source
 * message with four files and one forward draft with id 1. Its tests rewrite columns of that row
 * with set() and read the result with load(), which goes through the store's readers and so sees
 * committed data only. The last test uses a bare migrated database instead, because it needs a
 * draft whose message does not exist.
 */
#include "velmorant/store/sync/draft_load.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"
#include "support/temp_database.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

// The source's four attachments each cover one case: 10 is a plain file, 11 is inline, 12 has NULL
// in its optional columns, and 13 has a negative size.
class DraftLoad : public MailFixture {
 protected:
  DraftLoad() {
    source_ = insert(message("src", 1000)).message_id;
    // The part after "local:" is the client_uuid given to the draft below.
    draft_msg_ = insert(message("local:u1", 2000, "Draft", {"DRAFTS"})).message_id;
    db_.exec("INSERT INTO blob(sha256, size, last_access) VALUES ('s1', 1, 0), ('s2', 1, 0)");
    db_.exec("INSERT INTO draft(id, client_uuid, account_id, message_id, kind, source_message_id) VALUES (1, 'u1', " +
             std::to_string(account_) + ", " + std::to_string(draft_msg_) + ", 'forward', " +
             std::to_string(source_) + ")");
    db_.exec("INSERT INTO attachment(id, message_id, remote_id, filename, mime, size, content_id, is_inline) VALUES"
             " (10, " + std::to_string(source_) + ", 'a', 'a.pdf', 'application/pdf', 100, NULL, 0),"
             " (11, " + std::to_string(source_) + ", 'b', 'b.png', 'image/png', 200, 'cid', 1),"
             " (12, " + std::to_string(source_) + ", NULL, NULL, NULL, NULL, NULL, NULL),"
             " (13, " + std::to_string(source_) + ", 'c', 'c.txt', 'text/plain', -3, NULL, 0)");
  }
  Result<DraftRecord> load() { return read::load_draft(*db_.store().readers, 1); }
  // Columns not named keep what an earlier call gave them, so a test with several steps must
  // either reset them or count on that.
  void set(const std::string& assignments) { db_.exec("UPDATE draft SET " + assignments + " WHERE id = 1"); }
  std::vector<std::int64_t> carried_ids(const DraftRecord& d) {
    std::vector<std::int64_t> out;
    for (const auto& c : d.carried) out.push_back(c.id);
    return out;
  }
  std::int64_t source_ = 0, draft_msg_ = 0;
};

// The dropped list mixes the two accepted forms: an array of id, name and size, and an object
// whose keys may come in any order with unknown ones ignored. Only the first entry matches a file
// of the source, so it takes away attachment 10, while "zz" matches nothing but still appears in
// `dropped`.
TEST_F(DraftLoad, LoadsEveryColumnAndTheForwardedFilesLessTheDroppedOnes) {
  set("to_json = '[{\"name\":\"Ann\",\"email\":\"ann@x\"}]', cc_json = '[{\"name\":null,\"email\":\"c@x\"}]',"
      " subject = 'Fwd: hi', include_quote = 0, state = 'held', rev = 4, synced_rev = 3, last_error = 'boom',"
      " provider_draft_id = 'pd', signature_json = '{\"blocks\":[]}',"
      " dropped_json = ' [ [\"a\", \"a.pdf\", 100] , {\"size\":1,\"extra\":true,\"filename\":\"x\",\"source_id\":\"zz\"} ] '");
  // Row 6 is inserted before row 5, yet the record must list 5 first. The size of -5 must be read
  // as 0.
  db_.exec("INSERT INTO draft_attachment(id, draft_id, sha256, filename, mime, size, state) VALUES"
           " (6, 1, 's2', 'two', 'text/plain', 9, 'done'), (5, 1, 's1', 'one', NULL, -5, 'uploading')");
  auto d = load();
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->account_id, account_);
  EXPECT_EQ(d->message_id, draft_msg_);
  EXPECT_EQ(d->thread_id, thread_of(draft_msg_));
  EXPECT_EQ(d->kind, ComposeKind::Forward);
  EXPECT_EQ(d->source_message_id, source_);
  EXPECT_EQ(d->to, (std::vector<Address>{{"Ann", "ann@x"}}));
  EXPECT_EQ(d->cc, (std::vector<Address>{{std::nullopt, "c@x"}}));
  EXPECT_TRUE(d->bcc.empty());
  EXPECT_EQ(d->subject, "Fwd: hi");
  EXPECT_FALSE(d->include_quote);
  // Not assigned above, so this checks the value a new draft row starts with.
  EXPECT_TRUE(d->include_signature);
  EXPECT_EQ(d->state, ComposeState::Held);
  EXPECT_EQ(d->rev, 4);
  EXPECT_EQ(d->synced_rev, 3);
  EXPECT_EQ(d->remote_id, "local:u1");
  EXPECT_EQ(d->last_error, "boom");
  EXPECT_EQ(d->provider_draft_id, "pd");
  EXPECT_EQ(d->signature, ComposeDoc{});
  EXPECT_EQ(d->dropped, (std::vector<OriginalFile>{{"a", "a.pdf", 100}, {"zz", "x", 1}}));
  EXPECT_EQ(d->attachments, (std::vector<DraftAttachment>{{5, "s1", "one", std::nullopt, 0, "uploading"},
                                                          {6, "s2", "two", "text/plain", 9, "done"}}));
  // 10 was dropped, 11 is inline; 12 has no remote id, name or size.
  EXPECT_EQ(d->carried, (std::vector<CarriedAttachment>{{12, "", "", 0}, {13, "c", "c.txt", 0}}));
}

TEST_F(DraftLoad, KindStateAndSourceFacts) {
  struct Case {
    std::string assignments;
    // Columns to change on the source message; when empty, the source stays as the earlier cases
    // left it.
    std::string source_update;
    ComposeKind kind;
    ComposeState state;
    std::vector<std::int64_t> carried;
    // True only for has_attachments = 1 with body_state = 1. Moving body_state to 2 or clearing
    // has_attachments turns it off.
    bool unlisted;
  };
  const std::string src = std::to_string(source_);
  // The cases share one draft and build on each other, so their order matters: the third sets kind
  // and state back to forward and editing, and the later ones rely on it. The first shows that
  // names are matched by exact case: 'Forward' and 'Held' are not recognised and fall back to New
  // and Editing. The last two show that a forward with no source, or with an id that is not
  // stored, carries nothing and still loads.
  const std::vector<Case> cases = {
      {"kind = 'Forward', state = 'Held'", "", ComposeKind::New, ComposeState::Editing, {}, false},
      {"kind = 'reply', state = 'sending'", "", ComposeKind::Reply, ComposeState::Sending, {}, false},
      {"kind = 'forward', state = 'editing'", "has_attachments = 1, body_state = 1", ComposeKind::Forward,
       ComposeState::Editing, {10, 12, 13}, true},
      {"kind = 'forward'", "has_attachments = 1, body_state = 2", ComposeKind::Forward, ComposeState::Editing,
       {10, 12, 13}, false},
      {"kind = 'forward'", "has_attachments = 0, body_state = 1", ComposeKind::Forward, ComposeState::Editing,
       {10, 12, 13}, false},
      // A dropped entry with an empty id takes off the file that has no remote id.
      {"dropped_json = '[{\"source_id\":\"\",\"filename\":\"\",\"size\":0}]'", "", ComposeKind::Forward,
       ComposeState::Editing, {10, 13}, false},
      {"dropped_json = '[]', source_message_id = NULL", "", ComposeKind::Forward, ComposeState::Editing, {}, false},
      {"source_message_id = 999999", "", ComposeKind::Forward, ComposeState::Editing, {}, false},
  };
  for (const auto& c : cases) {
    set(c.assignments);
    if (!c.source_update.empty()) db_.exec("UPDATE message SET " + c.source_update + " WHERE id = " + src);
    auto d = load();
    ASSERT_TRUE(d) << c.assignments << ": " << d.error().message;
    EXPECT_EQ(d->kind, c.kind) << c.assignments;
    EXPECT_EQ(d->state, c.state) << c.assignments;
    EXPECT_EQ(carried_ids(*d), c.carried) << c.assignments;
    EXPECT_EQ(d->carried_unlisted, c.unlisted) << c.assignments << " / " << c.source_update;
  }
}

TEST_F(DraftLoad, BadJsonColumnsFailWithTheDraftJsonMessage) {
  // The dropped_json values cover, in order: empty text, null, trailing text, a missing key, a
  // repeated key, an array that is too short, one that is too long, a negative size and a
  // fractional size.
  const std::vector<std::string> bad = {
      "dropped_json = ''",
      "dropped_json = 'null'",
      "dropped_json = '[] x'",
      "dropped_json = '[{\"source_id\":\"a\",\"filename\":\"b\"}]'",
      "dropped_json = '[{\"source_id\":\"a\",\"filename\":\"b\",\"filename\":\"c\",\"size\":1}]'",
      "dropped_json = '[[\"a\",\"b\"]]'",
      "dropped_json = '[[\"a\",\"b\",1,2]]'",
      "dropped_json = '[[\"a\",\"b\",-1]]'",
      "dropped_json = '[[\"a\",\"b\",1.5]]'",
      "to_json = '{'",
      "doc_json = 'nope'",
      "signature_json = ''",
  };
  // Puts valid values back first, so that the one assignment under test is the only possible cause
  // of the failure.
  for (const auto& assignment : bad) {
    set("to_json = '[]', doc_json = '{\"blocks\":[]}', signature_json = NULL, dropped_json = '[]'");
    set(assignment);
    auto d = load();
    ASSERT_FALSE(d) << assignment;
    EXPECT_TRUE(d.error().is_store()) << assignment;
    EXPECT_TRUE(d.error().message.starts_with("bad draft json: ")) << assignment << ": " << d.error().message;
  }
  set("to_json = '[]', doc_json = '{\"blocks\":[]}', signature_json = NULL, dropped_json = '[{\"source_id\":\"a\",\"filename\":\"b\"}]'");
  // Here the error text must also name the key that is absent, so that the bad entry can be
  // recognised from the message.
  auto missing_size = load();
  ASSERT_FALSE(missing_size);
  EXPECT_NE(missing_size.error().message.find("missing field `size`"), std::string::npos) << missing_size.error().message;
}

TEST_F(DraftLoad, MissingDraftOrMessageIsNotFound) {
  // The fixture stores only draft 1.
  auto none = read::load_draft(*db_.store().readers, 2);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, CoreError::Kind::NotFound);
}

TEST(DraftLoadRaw, DraftWhoseMessageRowIsGoneIsNotFound) {
  auto db = store_testing::migrated_database();
  auto& c = db->conn();
  // With enforcement off, the draft can name message 77, which was never stored.
  ASSERT_TRUE(c.exec("PRAGMA foreign_keys = OFF"));
  ASSERT_TRUE(c.exec("INSERT INTO draft(id, client_uuid, account_id, message_id, kind) VALUES (1, 'u', 1, 77, 'new')"));
  // The draft row itself exists, so NotFound can only come from what it refers to.
  auto gone = drafts::load_draft(c, 1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, CoreError::Kind::NotFound);
}

}  // namespace
}  // namespace velmorant
