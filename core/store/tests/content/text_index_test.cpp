// The full-text index is fed once per write job: after random jobs of inserts, provider changes,
// bodies, headers and removals (several to one job, the same message often changed and removed in
// the job that inserted it), the index holds exactly what an index rebuilt from the text rows holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/random_choices.hpp"
#include "support/sql_rows.hpp"
#include "velmorant/store/content/bodies.hpp"
#include "velmorant/store/sync/folder_changes.hpp"
#include "velmorant/store/sync/provider_state.hpp"
#include "velmorant/store/content/text_index.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

constexpr std::int64_t kT0 = 1'690'000'000'000;

// Differences between the live index and one rebuilt from `message_text`, term by term with
// positions, document sizes and totals (an index never written has an empty totals record: zero
// rows and tokens, one varint each for the rows and the four columns); empty when they agree.
// Runs in a job that is rolled back.
std::vector<std::string> index_differences(mail_testing::MailStore& db) {
  std::vector<std::string> out;
  auto done = db.write([&](WriteTx& tx) -> Status {
    auto& c = tx.conn;
    if (auto ran = c.exec("INSERT INTO message_fts(message_fts) VALUES ('integrity-check')"); !ran) {
      out.push_back("integrity-check: " + ran.error().message);
    }
    if (auto ran = c.exec(
            "CREATE VIRTUAL TABLE rebuilt_fts USING fts5(subject, from_, to_, body, content='message_text',"
            " content_rowid='id', tokenize='vl_norm remove_diacritics 2', detail=full, prefix='3');"
            "INSERT INTO rebuilt_fts(rebuilt_fts) VALUES ('rebuild');"
            "CREATE VIRTUAL TABLE temp.live_terms USING fts5vocab(main, 'message_fts', 'instance');"
            "CREATE VIRTUAL TABLE temp.rebuilt_terms USING fts5vocab(main, 'rebuilt_fts', 'instance');");
        !ran) {
      return ran;
    }
    constexpr std::string_view kCompare =
        "SELECT 'missing term ' || term || ' ' || doc || ' ' || col || ' ' || offset FROM\n"
        " (SELECT term, doc, col, offset FROM rebuilt_terms EXCEPT SELECT term, doc, col, offset FROM live_terms)\n"
        "UNION ALL SELECT 'extra term ' || term || ' ' || doc || ' ' || col || ' ' || offset FROM\n"
        " (SELECT term, doc, col, offset FROM live_terms EXCEPT SELECT term, doc, col, offset FROM rebuilt_terms)\n"
        "UNION ALL SELECT 'size of ' || id FROM\n"
        " (SELECT id, sz FROM message_fts_docsize EXCEPT SELECT id, sz FROM rebuilt_fts_docsize\n"
        "  UNION SELECT id, sz FROM rebuilt_fts_docsize EXCEPT SELECT id, sz FROM message_fts_docsize)\n"
        "UNION ALL SELECT 'totals' WHERE\n"
        " coalesce((SELECT nullif(block, X'') FROM message_fts_data WHERE id = 1), X'0000000000') IS NOT\n"
        " coalesce((SELECT nullif(block, X'') FROM rebuilt_fts_data WHERE id = 1), X'0000000000')";
    auto st = c.prepare_uncached(kCompare);
    if (!st) return std::unexpected(st.error());
    auto found = db::collect_texts(*st);
    if (!found) return std::unexpected(found.error());
    out.insert(out.end(), found->begin(), found->end());
    return store_error("checked");  // nothing of the check stays
  });
  if (!done && done.error().message != "checked") out.push_back("check failed: " + done.error().message);
  return out;
}

class TextIndex : public MailFixture,
                  public ::testing::WithParamInterface<unsigned>,
                  protected mail_testing::RandomChoices {
 protected:
  TextIndex() : RandomChoices(GetParam()) {}

  std::string words() {
    static const std::vector<std::string> kWords = {"budget", "lunch", "café", "قهوة", "plan", "noon", "zebra", "x"};
    std::string out;
    for (int n = roll(4) + 1; n > 0; --n) out += pick(kWords) + ' ';
    return out;
  }

  RemoteMessage fresh() {
    RemoteMessage m;
    const int n = created_++;
    m.remote_id = "r" + std::to_string(n);
    m.message_id = "<m" + std::to_string(n) + "@x>";
    m.date = kT0 + n;
    m.subject = words();
    m.snippet = words();
    m.containers = {"INBOX"};
    m.sender = MailAddress{"s" + std::to_string(roll(3)) + "@x", words()};
    m.recipients = {{"me@example.com", std::nullopt}};
    if (chance(40)) m.text_body = words();
    if (chance(30)) {
      MessageHeaders h;
      h.to = {{"to" + std::to_string(roll(3)) + "@x", words()}};
      m.headers = std::move(h);
    }
    return m;
  }

  // One random step of a job.
  Status step(WriteTx& tx) {
    FolderChanges page;
    page.account = account_;
    switch (roll(5)) {
      case 0:  // new messages
        for (int n = roll(4) + 1; n > 0; --n) {
          page.messages.push_back(fresh());
          known_.push_back(page.messages.back());
        }
        return apply::apply_folder_changes(tx, page);
      case 1: {  // the provider reports changed text
        if (known_.empty()) return {};
        RemoteMessage& m = known_[static_cast<std::size_t>(roll(static_cast<int>(known_.size())))];
        if (chance(50)) m.subject = words();
        if (chance(50)) m.snippet = words();
        if (chance(50)) m.sender = MailAddress{"s@x", words()};
        if (chance(30)) m.text_body = words();
        page.messages.push_back(m);
        return apply::apply_folder_changes(tx, page);
      }
      case 2: {  // a fetched body
        if (known_.empty()) return {};
        StoredBody body;
        body.remote_id = pick(known_).remote_id;
        body.text = words();
        body.html = "<p>" + body.text + "</p>";
        auto stored = set_body(tx, account_, body);
        if (!stored) return std::unexpected(stored.error());
        return {};
      }
      case 3: {  // fetched headers
        if (known_.empty()) return {};
        MessageHeaders h;
        h.to = {{"h" + std::to_string(roll(3)) + "@x", words()}};
        auto applied = apply::apply_headers_by_remote_id(tx, account_, pick(known_).remote_id, h);
        if (!applied) return std::unexpected(applied.error());
        return {};
      }
      default: {  // removal
        if (known_.empty()) return {};
        const auto at = static_cast<std::size_t>(roll(static_cast<int>(known_.size())));
        page.removed.push_back(known_[at].remote_id);
        known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(at));
        return apply::apply_folder_changes(tx, page);
      }
    }
  }

  int created_ = 0;
  std::vector<RemoteMessage> known_;
};

TEST_P(TextIndex, AnswersWhatARebuiltIndexAnswers) {
  for (int job = 0; job < 40; ++job) {
    SCOPED_TRACE("job " + std::to_string(job));
    auto done = db_.write([&](WriteTx& tx) -> Status {
      for (int n = roll(6) + 1; n > 0; --n) {
        if (auto ok = step(tx); !ok) return ok;
      }
      return {};
    });
    ASSERT_TRUE(done) << done.error().message;
    const auto differences = index_differences(db_);
    ASSERT_TRUE(differences.empty()) << differences.front() << " (" << differences.size() << " differences)";
  }
  EXPECT_GT(count("SELECT count(*) FROM message_text"), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TextIndex, ::testing::Values(1u, 2u, 3u, 4u));

class TextIndexJob : public MailFixture {};

// A job that fails leaves the index as it was: nothing of it was handed over.
TEST_F(TextIndexJob, FailedJobLeavesTheIndexUnchanged) {
  RemoteMessage m;
  m.remote_id = "r1";
  m.subject = "budget";
  m.containers = {"INBOX"};
  const std::int64_t id = insert(m).message_id;
  auto failed = db_.write([&](WriteTx& tx) -> Status {
    auto written = text_index::update_row(tx, id, [](MessageTextRow& row) { row.body = "zebra"; });
    if (!written) return std::unexpected(written.error());
    if (auto ok = text_index::flush(tx); !ok) return ok;
    return store_error("refused");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(count("SELECT count(*) FROM message_fts WHERE message_fts MATCH 'zebra'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message_fts WHERE message_fts MATCH 'budget'"), 1);
  EXPECT_TRUE(index_differences(db_).empty());
}

}  // namespace
}  // namespace velmorant
