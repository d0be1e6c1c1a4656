// The full-text index is fed once per write job: after random jobs of inserts, provider changes,
// bodies, headers and removals (several to one job, the same message often changed and removed in
// the job that inserted it), the index holds exactly what an index rebuilt from the text rows holds.
// Background jobs also merge the index's segments: after many small ones it still holds what a
// rebuilt index holds, answers searches alike, and keeps few segments on each level.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/random_choices.hpp"
#include "support/sql_rows.hpp"
#include "velmorant/store/content/bodies.hpp"
#include "velmorant/store/content/index_merge.hpp"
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
    for (int n = roll(4) + 1; n > 0; --n) {
      // With a large vocabulary the index spans many pages, and merges take several steps.
      out += (vocabulary_ > 0 && roll(4) < vocabulary_) ? "w" + std::to_string(roll(vocabulary_size_)) + ' ' : pick(kWords) + ' ';
    }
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

  // One new message in the job.
  Status add_fresh(WriteTx& tx) {
    FolderChanges page;
    page.account = account_;
    page.messages.push_back(fresh());
    return apply::apply_folder_changes(tx, page);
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
  // Out of 4, how often a word comes from a vocabulary of `vocabulary_size_` words.
  int vocabulary_ = 0;
  int vocabulary_size_ = 1;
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

// The index's segments on each level (index_merge::levels); empty when it cannot be read.
std::vector<int> segments_per_level(mail_testing::MailStore& db) {
  auto levels = db.read([](db::Connection& c) { return index_merge::levels(c); });
  return levels ? *levels : std::vector<int>{};
}

int most_on_a_level(const std::vector<int>& levels) {
  return levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
}

// The rowids the live index and one rebuilt from `message_text` find for each query, in bm25
// order, with the query; the two halves of the answer must be equal. Runs in a job rolled back.
std::pair<std::vector<std::string>, std::vector<std::string>> both_answers(mail_testing::MailStore& db,
                                                                           const std::vector<std::string>& queries) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  (void)db.write([&](WriteTx& tx) -> Status {
    auto& c = tx.conn;
    if (auto ran = c.exec(
            "CREATE VIRTUAL TABLE rebuilt_fts USING fts5(subject, from_, to_, body, content='message_text',"
            " content_rowid='id', tokenize='vl_norm remove_diacritics 2', detail=full, prefix='3');"
            "INSERT INTO rebuilt_fts(rebuilt_fts) VALUES ('rebuild');");
        !ran) {
      return ran;
    }
    for (const char* table : {"message_fts", "rebuilt_fts"}) {
      auto& answers = std::string_view(table) == "message_fts" ? out.first : out.second;
      for (const std::string& q : queries) {
        auto st = c.prepare_uncached(std::string("SELECT CAST(rowid AS TEXT) FROM ") + table + " WHERE " + table +
                                     " MATCH ?1 ORDER BY bm25(" + table + ", 10.0, 5.0, 3.0, 1.0), rowid");
        if (!st) return std::unexpected(st.error());
        st->bind(1, q);
        auto ids = db::collect_texts(*st);
        if (!ids) return std::unexpected(ids.error());
        std::string line = q + ":";
        for (const std::string& id : *ids) line += ' ' + id;
        answers.push_back(std::move(line));
      }
    }
    return store_error("checked");
  });
  return out;
}

// Many small background jobs, each adding a segment to the index: their merging keeps every level
// short, and the index answers exactly what a rebuilt one does.
TEST_P(TextIndex, SmallBackgroundJobsMergeTheIndexAndItAnswersAsARebuiltOne) {
  vocabulary_ = 3;
  vocabulary_size_ = 3000;
  const std::vector<std::string> queries = {"budget", "w1*", "w2* OR lunch", "subject:plan", "café NOT noon",
                                            "\"budget lunch\"", "قهوة", "w12", "x AND w3*"};
  int most = 0;
  for (int job = 0; job < 300; ++job) {
    SCOPED_TRACE("job " + std::to_string(job));
    auto done = writer::call(db_.store().writer, true, [&](WriteTx& tx) -> Status {
      for (int n = roll(3) + 1; n > 0; --n) {
        if (auto ok = step(tx); !ok) return ok;
      }
      return {};
    });
    ASSERT_TRUE(done) << done.error().message;
    most = std::max(most, most_on_a_level(segments_per_level(db_)));
    if (job % 60 == 59) {
      const auto differences = index_differences(db_);
      ASSERT_TRUE(differences.empty()) << differences.front() << " (" << differences.size() << " differences)";
      const auto [live, rebuilt] = both_answers(db_, queries);
      ASSERT_EQ(live.size(), queries.size());
      EXPECT_EQ(live, rebuilt);
    }
  }
  // A job merges a level once it holds 4 (left at most one step longer by a merge cut short by
  // its time budget); the index on its own would let a level reach 16 first.
  EXPECT_LE(most, 5);
  EXPECT_GT(count("SELECT count(*) FROM message_text"), 100);
}

// Interactive jobs never merge; the index still merges a level that reaches 16 segments on its
// own, and the next background job, even one that writes no text, merges what they left.
TEST_P(TextIndex, InteractiveJobsLeaveMergingToTheNextBackgroundJob) {
  int most = 0;
  for (int job = 0; job < 40; ++job) {
    auto done = db_.write([&](WriteTx& tx) { return add_fresh(tx); });
    ASSERT_TRUE(done) << done.error().message;
    most = std::max(most, most_on_a_level(segments_per_level(db_)));
  }
  EXPECT_GE(most, 10);
  EXPECT_LT(most, 16);
  // Background jobs that write nothing merge in shares until no level holds the 4 segments a
  // merge takes at once.
  for (int job = 0; job < 20 && most_on_a_level(segments_per_level(db_)) >= 4; ++job) {
    auto merged = writer::call(db_.store().writer, true, [](WriteTx&) -> Status { return {}; });
    ASSERT_TRUE(merged) << merged.error().message;
  }
  EXPECT_LT(most_on_a_level(segments_per_level(db_)), 4);
  EXPECT_TRUE(index_differences(db_).empty());
}

// Jobs that store much new mail at once (a first sync's listings) leave their share of merging for
// later while index_merge::may_merge_later allows: the first level grows until the index merges it
// on its own, the levels above stay within the limit (jobs merge their share again beyond it), the
// index answers as a rebuilt one throughout, and background jobs that merge afterwards leave every
// level short.
TEST_P(TextIndex, JobsThatMergeLaterLetOnlyTheFirstLevelGrowAndTheIndexStillAnswers) {
  vocabulary_ = 2;
  vocabulary_size_ = 2000;
  const std::vector<std::string> queries = {"budget", "w1*", "lunch OR w7", "subject:plan", "\"budget lunch\""};
  int first = 0, above = 0, later = 0;
  for (int job = 0; job < 220; ++job) {
    SCOPED_TRACE("job " + std::to_string(job));
    auto done = writer::call(db_.store().writer, true, [&](WriteTx& tx) -> Status {
      if (index_merge::may_merge_later(tx.conn)) {
        tx.index_merge_budget = std::chrono::nanoseconds::zero();
        ++later;
      }
      for (int n = roll(3) + 1; n > 0; --n) {
        if (auto ok = step(tx); !ok) return ok;
      }
      return {};
    });
    ASSERT_TRUE(done) << done.error().message;
    const auto levels = segments_per_level(db_);
    if (levels.empty()) continue;  // nothing indexed yet
    first = std::max(first, levels.front());
    for (std::size_t level = 1; level < levels.size(); ++level) above = std::max(above, levels[level]);
    if (job % 55 == 54) {
      const auto [live, rebuilt] = both_answers(db_, queries);
      ASSERT_EQ(live.size(), queries.size());
      EXPECT_EQ(live, rebuilt);
    }
  }
  EXPECT_GE(first, 12);  // left to the index's own merge at 16
  EXPECT_GT(above, 4);
  EXPECT_LE(above, index_merge::kLaterLimit + 3);  // a merge in progress may be overtaken by a promotion
  EXPECT_GT(later, 150);
  EXPECT_TRUE(index_differences(db_).empty());
  for (int job = 0; job < 200 && most_on_a_level(segments_per_level(db_)) >= 4; ++job) {
    auto merged = writer::call(db_.store().writer, true, [](WriteTx&) -> Status { return {}; });
    ASSERT_TRUE(merged) << merged.error().message;
  }
  EXPECT_LT(most_on_a_level(segments_per_level(db_)), 4);
  EXPECT_TRUE(index_differences(db_).empty());
}

// Idle work merges an index spread over many segments into one, in shares each bounded by its
// budget, and the index answers as a rebuilt one after; a stop before the first step writes
// nothing. The small segments new mail then adds beside the one are left to the merging by levels.
TEST_P(TextIndex, IdleWorkMergesASpreadIndexIntoOneSegment) {
  vocabulary_ = 4;
  vocabulary_size_ = 20000;
  const std::vector<std::string> queries = {"budget", "w1*", "lunch OR w7", "subject:plan", "\"budget lunch\""};
  const auto job = [&](int steps) {
    // Interactive jobs never merge: each leaves a segment of its own.
    auto done = db_.write([&](WriteTx& tx) -> Status {
      for (int n = 0; n < steps; ++n) {
        if (auto ok = step(tx); !ok) return ok;
      }
      return {};
    });
    ASSERT_TRUE(done) << done.error().message;
  };
  for (int n = 0; n < 150; ++n) job(5);
  const auto total = [&] {
    const auto levels = segments_per_level(db_);
    return std::accumulate(levels.begin(), levels.end(), 0);
  };
  const auto due = [&] {
    auto read = db_.read([](db::Connection& c) { return index_merge::whole_merge_due(c); });
    EXPECT_TRUE(read) << read.error().message;
    return read && *read;
  };
  // The job's own share of merging is left out, so that only the call merges.
  const auto merge_whole = [&](std::chrono::nanoseconds budget, const std::function<bool()>& stop) {
    return writer::call(db_.store().writer, true, [&](WriteTx& tx) -> Result<bool> {
      tx.index_merge_budget = std::chrono::nanoseconds::zero();
      return index_merge::merge_whole(tx.conn, budget, stop);
    });
  };
  ASSERT_GT(total(), 4);
  ASSERT_TRUE(due());

  const auto spread = segments_per_level(db_);
  auto stopped = merge_whole(std::chrono::hours(1), [] { return true; });
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_FALSE(*stopped);
  EXPECT_EQ(segments_per_level(db_), spread);

  int shares = 1;
  for (;; ++shares) {
    ASSERT_LT(shares, 5000);
    auto merged = merge_whole(std::chrono::nanoseconds::zero(), {});
    ASSERT_TRUE(merged) << merged.error().message;
    if (*merged) break;
  }
  EXPECT_GE(shares, 2);  // each share bounded
  EXPECT_EQ(total(), 1);
  EXPECT_FALSE(due());
  EXPECT_TRUE(index_differences(db_).empty());
  {
    const auto [live, rebuilt] = both_answers(db_, queries);
    ASSERT_EQ(live.size(), queries.size());
    EXPECT_EQ(live, rebuilt);
  }

  // New mail beside the one segment, less than an eighth of it.
  auto shape = db_.read([](db::Connection& c) { return index_merge::structure(c, "message_fts"); });
  ASSERT_TRUE(shape) << shape.error().message;
  std::uint64_t pages = 0;
  for (const index_merge::Level& level : *shape)
    for (const std::uint64_t p : level.pages) pages += p;
  ASSERT_GT(pages, index_merge::kWholeShare);
  auto added = db_.write([&](WriteTx& tx) { return add_fresh(tx); });
  ASSERT_TRUE(added) << added.error().message;
  ASSERT_EQ(total(), 2);
  EXPECT_FALSE(due());
  auto left = merge_whole(std::chrono::hours(1), {});
  ASSERT_TRUE(left) << left.error().message;
  EXPECT_TRUE(*left);
  EXPECT_EQ(total(), 2);
  EXPECT_TRUE(index_differences(db_).empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, TextIndex, ::testing::Values(1u, 2u, 3u, 4u));

class IndexStructure : public MailFixture {};

// The structure record read as the index wrote it: nothing for an index never written, one
// segment a job; a damaged record is reported, and says that no job may leave its merging for later.
TEST_F(IndexStructure, LevelsAreReadFromTheRecordAndADamagedOneIsReported) {
  auto empty = db_.read([](db::Connection& c) { return index_merge::levels(c); });
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(segments_per_level(db_), std::vector<int>{});
  for (int n = 0; n < 3; ++n) {
    RemoteMessage m;
    m.remote_id = "r" + std::to_string(n);
    m.subject = "budget " + std::to_string(n);
    m.containers = {"INBOX"};
    insert(m);
  }
  EXPECT_EQ(segments_per_level(db_), std::vector<int>{3});
  struct Case {
    const char* name;
    const char* block;
  };
  const Case cases[] = {
      {"shorter than its cookie", "X'000000'"},
      {"ends inside its counts", "X'0000000001'"},
      {"a level's segments run past the end", "X'00000000010100000103'"},
      {"more segments than levels hold", "X'000000000105000000'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool later = true;
    auto checked = db_.write([&](WriteTx& tx) -> Status {
      const std::string damage = std::string("UPDATE message_fts_data SET block = ") + c.block + " WHERE id = 10";
      if (auto ran = tx.conn.exec(damage); !ran) return ran;
      auto levels = index_merge::levels(tx.conn);
      EXPECT_FALSE(levels);
      later = index_merge::may_merge_later(tx.conn);
      return store_error("checked");  // the record is left as it was
    });
    EXPECT_FALSE(checked);
    EXPECT_FALSE(later);
  }
  EXPECT_EQ(segments_per_level(db_), std::vector<int>{3});
  EXPECT_TRUE(index_differences(db_).empty());
}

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
