#include "velmorant/store/drafts/draft_edit.hpp"

#include <gtest/gtest.h>

#include "drafts/draft_fixture.hpp"
#include "velmorant/store/drafts/draft_work.hpp"

namespace velmorant {
namespace {

using draft_testing::DraftFixture;

ComposeDoc text_doc(std::initializer_list<std::string> paragraphs) {
  ComposeDoc doc;
  for (const auto& p : paragraphs) doc.blocks.emplace_back(TextBlock{{}, {}, {TextRun{p}}});
  return doc;
}

ComposeEdit edit_with(std::string subject, ComposeDoc doc = {}) {
  ComposeEdit e;
  e.to = {{std::string("Ann"), "ann@x"}, {std::nullopt, "bob@x"}};
  e.cc = {{std::string("Cat"), "cat@x"}};
  e.bcc = {{std::nullopt, "hidden@x"}};
  e.subject = std::move(subject);
  e.doc = std::move(doc);
  return e;
}

class DraftEdit : public DraftFixture {
 protected:
  Status save(std::int64_t draft_id, const ComposeEdit& edit) {
    return db_.write([&](WriteTx& tx) { return drafts::save_edit(tx, draft_id, edit); });
  }
  std::vector<std::string> save_rows() {
    return db_.rows_of(
        "SELECT targets, args, state, not_before, coalesce(next_attempt_at, 'NULL'), coalesce(inverse, 'NULL') "
        "FROM pending_mutation WHERE kind = 'draft_save' ORDER BY id");
  }
};

TEST_F(DraftEdit, TenEditsInTwoSecondsQueueOneSaveDueFiveSecondsAfterTheLast) {
  const std::int64_t id = open_new();
  const std::int64_t message = load(id).message_id;
  const std::int64_t start = db_.now();
  for (int i = 0; i < 10; ++i) {
    db_.set_now(start + i * 200);
    ASSERT_TRUE(save(id, edit_with("Draft " + std::to_string(i))));
  }
  const std::string target = "[" + std::to_string(message) + "]";
  EXPECT_EQ(save_rows(), (std::vector<std::string>{target + "|{\"" + std::to_string(message) +
                                                   "\":{\"kind\":\"draft\",\"remote_id\":null}}|queued|" +
                                                   std::to_string(start + 1800 + 5000) + "|NULL|NULL"}));
  EXPECT_EQ(draft_int(id, "rev"), 10);
  bool marked = false;
  ASSERT_TRUE(db_.write([&](WriteTx& tx) {
    auto r = drafts::save_edit(tx, id, edit_with("Draft 9"));
    marked = tx.outbox_changed;
    return r;
  }));
  EXPECT_TRUE(marked);
  // An edit while the save waits for a retry makes it due five seconds after the edit instead.
  db_.exec("UPDATE pending_mutation SET next_attempt_at = 1, attempts = 2");
  db_.set_now(start + 60'000);
  ASSERT_TRUE(save(id, edit_with("Later")));
  EXPECT_EQ(db_.rows_of("SELECT not_before, coalesce(next_attempt_at, 'NULL') FROM pending_mutation"),
            std::vector<std::string>{std::to_string(start + 65'000) + "|NULL"});
  // A save in flight is left alone: the next edit queues one behind it.
  db_.exec("UPDATE pending_mutation SET state = 'inflight'");
  ASSERT_TRUE(save(id, edit_with("Even later")));
  EXPECT_EQ(outbox_rows("kind = 'draft_save'"), 2);
}

TEST_F(DraftEdit, AnEditIsStoredInTheDraftItsMessageAndItsSearchText) {
  const std::int64_t id = open_new();
  const std::int64_t message = load(id).message_id;
  db_.exec("UPDATE draft SET state = 'failed', last_error = 'boom' WHERE id = " + std::to_string(id));
  ComposeDoc doc = text_doc({"Hello   there", "", "second\tline"});
  doc.blocks.emplace_back(TableBlock{});
  ComposeEdit edit = edit_with("Plan", doc);
  edit.include_quote = true;
  edit.include_signature = false;
  db_.set_now(1'700'000'123'000);
  ASSERT_TRUE(save(id, edit));
  const DraftRecord d = load(id);
  EXPECT_EQ(d.state, ComposeState::Editing);
  EXPECT_EQ(d.last_error, std::nullopt);
  EXPECT_EQ(d.to, edit.to);
  EXPECT_EQ(d.cc, edit.cc);
  EXPECT_EQ(d.bcc, edit.bcc);
  EXPECT_EQ(d.subject, "Plan");
  EXPECT_EQ(d.doc, doc);
  EXPECT_TRUE(d.include_quote);
  EXPECT_FALSE(d.include_signature);
  EXPECT_EQ(db_.rows_of("SELECT subject, snippet, date FROM message WHERE id = " + std::to_string(message)),
            std::vector<std::string>{"Plan|Hello there second line|1700000123000"});
  EXPECT_EQ(db_.rows_of("SELECT subject, to_, body FROM message_text WHERE id = " + std::to_string(message)),
            std::vector<std::string>{"Plan|Ann ann@x,  bob@x, Cat cat@x|Hello   there\n\nsecond\tline"});
  EXPECT_EQ(count("SELECT count(*) FROM message_fts WHERE message_fts MATCH 'second'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM message_fts WHERE message_fts MATCH 'hidden'"), 0);
  EXPECT_EQ(count("SELECT snippet = subject FROM thread WHERE id = " + std::to_string(d.thread_id)), 0);
  expect_index_consistent();
}

TEST_F(DraftEdit, Snippets) {
  const std::int64_t id = open_new();
  const std::int64_t message = load(id).message_id;
  ComposeDoc table_only;
  table_only.blocks.emplace_back(TableBlock{});
  struct Case {
    const char* name;
    ComposeDoc doc;
    std::string snippet;
  } cases[] = {
      {"table only", table_only, ""},
      {"long word", text_doc({std::string(500, 'a')}), std::string(200, 'a')},
      {"spaces count once", text_doc({std::string(150, 'a') + "  \n " + std::string(100, 'b')}),
       std::string(150, 'a') + " " + std::string(49, 'b')},
      {"characters not bytes", text_doc({[] { std::string s; for (int i = 0; i < 300; ++i) s += "\xd9\x85"; return s; }()}),
       [] { std::string s; for (int i = 0; i < 200; ++i) s += "\xd9\x85"; return s; }()},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save(id, edit_with("s", c.doc))) << c.name;
    EXPECT_EQ(db_.text_of("SELECT snippet FROM message WHERE id = " + std::to_string(message)), c.snippet) << c.name;
  }
}

TEST_F(DraftEdit, EditsOfDraftsNoLongerBeingEditedAreRefusedAndChangeNothing) {
  const std::int64_t id = open_new();
  for (const char* state : {"held", "sending", "discarded"}) {
    db_.exec(std::string("UPDATE draft SET state = '") + state + "' WHERE id = " + std::to_string(id));
    auto got = save(id, edit_with("x"));
    ASSERT_FALSE(got) << state;
    EXPECT_EQ(got.error().kind, CoreError::Kind::InvalidArgument);
    EXPECT_EQ(got.error().message, "this draft is no longer being edited");
  }
  EXPECT_EQ(draft_int(id, "rev"), 0);
  EXPECT_EQ(outbox_rows(), 0);
  EXPECT_EQ(save(9999, edit_with("x")).error().kind, CoreError::Kind::NotFound);
}

TEST_F(DraftEdit, CloseUntouchedRemovesOnlyAnUneditedDraft) {
  const std::int64_t reply = open(ComposeSpec::reply(reply_, false));
  const std::int64_t thread = load(reply).thread_id;
  const std::int64_t fresh = open_new();
  const std::int64_t fresh_thread = load(fresh).thread_id;
  const std::int64_t edited = open(ComposeSpec::forward(root_));
  ASSERT_TRUE(save(edited, edit_with("x")));
  auto close = [&](std::int64_t id) { return db_.write([&](WriteTx& tx) { return drafts::close_untouched(tx, id); }); };
  EXPECT_EQ(close(edited).value(), false);
  db_.exec("UPDATE draft SET state = 'held' WHERE id = " + std::to_string(reply));
  EXPECT_EQ(close(reply).value(), false);
  db_.exec("UPDATE draft SET state = 'editing' WHERE id = " + std::to_string(reply));
  EXPECT_EQ(close(reply).value(), true);
  EXPECT_EQ(close(fresh).value(), true);
  EXPECT_EQ(close(fresh).error().kind, CoreError::Kind::NotFound);
  EXPECT_EQ(count("SELECT count(*) FROM draft"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM thread WHERE id = " + std::to_string(fresh_thread)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message WHERE thread_id = " + std::to_string(thread)), 3);
  expect_index_consistent();
}

TEST_F(DraftEdit, RecordSavedTakesTheProviderIdAndNeverLowersTheConfirmedRevision) {
  const std::int64_t id = open_new();
  const std::int64_t message = load(id).message_id;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save(id, edit_with("x")));
  const std::int64_t row = count("SELECT id FROM pending_mutation");
  auto record = [&](std::int64_t mutation, std::int64_t rev, drafts::SavedDraft saved) {
    return db_.write([&](WriteTx& tx) { return drafts::record_saved(tx, mutation, id, rev, saved); });
  };
  ASSERT_TRUE(record(row, 3, {"pd1", "pm1", std::string("v1"), std::vector<std::uint8_t>{1, 2}}));
  EXPECT_EQ(db_.rows_of("SELECT synced_rev, provider_draft_id, provider_version, hex(provider_state) FROM draft"),
            std::vector<std::string>{"3|pd1|v1|0102"});
  EXPECT_EQ(db_.text_of("SELECT remote_id FROM message WHERE id = " + std::to_string(message)), "pm1");
  EXPECT_EQ(outbox_rows(), 0);
  // A late report of an older save keeps the revision and, without state, the state.
  ASSERT_TRUE(record(row, 2, {"pd1", "pm1", std::nullopt, std::nullopt}));
  EXPECT_EQ(db_.rows_of("SELECT synced_rev, coalesce(provider_version, 'NULL'), hex(provider_state) FROM draft"),
            std::vector<std::string>{"3|NULL|0102"});
  EXPECT_EQ(record(row, 2, {"pd1", "pm1", std::nullopt, std::nullopt}).has_value(), true);
  EXPECT_EQ(db_.write([&](WriteTx& tx) { return drafts::record_saved(tx, row, 999, 1, {"a", "b", {}, {}}); })
                .error()
                .kind,
            CoreError::Kind::NotFound);
}

// The full-text index stays exact when a draft is opened and edited in one job (its text row is new
// in the job, so the index has not seen it yet) and when it is edited again later.
TEST_F(DraftEdit, OpeningAndEditingInOneJobKeepsTheFullTextIndexExact) {
  auto id = db_.write([&](WriteTx& tx) -> Result<std::int64_t> {
    auto opened = drafts::open_draft(tx, ComposeSpec::new_message(account_));
    if (!opened) return std::unexpected(opened.error());
    if (auto st = drafts::save_edit(tx, *opened, edit_with("Quarterly figures", text_doc({"zebra crossing"}))); !st) {
      return std::unexpected(st.error());
    }
    return *opened;
  });
  ASSERT_TRUE(id) << id.error().message;
  db_.exec("INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");
  ASSERT_TRUE(save(*id, edit_with("Yearly figures", text_doc({"giraffe"}))));
  db_.exec("INSERT INTO message_fts(message_fts) VALUES ('integrity-check')");
  EXPECT_EQ(db_.rows_of("SELECT rowid FROM message_fts WHERE message_fts MATCH 'giraffe'").size(), 1u);
  EXPECT_TRUE(db_.rows_of("SELECT rowid FROM message_fts WHERE message_fts MATCH 'zebra'").empty());
}

}  // namespace
}  // namespace velmorant
