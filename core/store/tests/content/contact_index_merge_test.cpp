#include "velmorant/store/content/contact_index_merge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/content/index_merge.hpp"
#include "velmorant/store/search/people.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using namespace std::chrono_literals;

// Texts typed in a search, looked up among the contacts: whole names, parts of addresses, a
// prefix, a letter case the index folds, and one that finds nobody.
const std::vector<std::string> kTyped = {"walden", "orchard", "lark", "corp7", "mail.example", "Thistle", "zz-nobody"};

class ContactIndexMerge : public MailFixture {
 protected:
  // Contacts written as a first sync writes them, a few in each job, some renamed later (which
  // leaves deletions of their old words in the index).
  void write_contacts_over_many_jobs() {
    static const char* const kFirst[] = {"Walden", "Orchard", "Larkin", "Thistlewood", "Mira", "Osei"};
    // Enough for a merge of more than one step.
    for (int job = 0; job < 400 && (job < 60 || segments("contact_fts") <= contact_index_merge::kMergeAbove ||
                                     segments("contact_address_fts") <= contact_index_merge::kMergeAbove);
         ++job) {
      std::string sql;
      for (int k = 0; k < 40; ++k) {
        const int n = job * 40 + k;
        sql += "INSERT INTO contact(account_id, email, name) VALUES (" + std::to_string(account_) + ", '" +
               std::string(kFirst[n % 6]) + "." + std::to_string(n) + "@corp" + std::to_string(n % 9) +
               (n % 2 ? ".mail.example" : ".example") + "', '" + kFirst[(n + 1) % 6] + " Person" +
               std::to_string(n) + "');";
      }
      if (job % 4 == 3) {
        sql += "UPDATE contact SET name = 'Renamed Lark' WHERE id = (SELECT min(id) FROM contact WHERE name NOT LIKE "
               "'Renamed%');";
      }
      db_.exec(sql);
    }
  }

  int segments(std::string_view index) {
    auto levels = db_.read([&](db::Connection& c) { return index_merge::levels(c, index); });
    if (!levels) {
      ADD_FAILURE() << levels.error().message;
      return -1;
    }
    return std::accumulate(levels->begin(), levels->end(), 0);
  }

  std::vector<std::vector<std::int64_t>> lookups() {
    std::vector<std::vector<std::int64_t>> out;
    for (const std::string& typed : kTyped) {
      auto rows = db_.read([&](db::Connection& c) { return search::parse::lookup_people(c, account_, typed, true); });
      auto ids = db_.read([&](db::Connection& c) { return search::parse::people_ids(c, account_, typed); });
      if (!rows || !ids) {
        ADD_FAILURE() << typed;
        continue;
      }
      std::vector<std::int64_t> found;
      for (const search::parse::ContactRow& row : *rows) found.push_back(row.id);
      found.push_back(-1);
      found.insert(found.end(), ids->begin(), ids->end());
      out.push_back(std::move(found));
    }
    return out;
  }

  Result<bool> merge(std::chrono::nanoseconds budget, std::function<bool()> stop = {}) {
    return db_.write([&](WriteTx& tx) { return contact_index_merge::merge(tx.conn, budget, stop); });
  }

  Result<bool> due() {
    return db_.read([](db::Connection& c) { return contact_index_merge::due(c); });
  }

  void expect_sound_indexes() {
    db_.exec("INSERT INTO contact_fts(contact_fts, rank) VALUES ('integrity-check', 1)");
    db_.exec("INSERT INTO contact_address_fts(contact_address_fts, rank) VALUES ('integrity-check', 1)");
  }
};

// Merged in one share or in many of one step each, both indexes end as one segment and every
// lookup finds what it found before, in the same order.
TEST_F(ContactIndexMerge, ContactsWrittenOverManyJobsEndInOneSegmentEachAndAreFoundAsBefore) {
  for (const bool in_steps : {false, true}) {
    SCOPED_TRACE(in_steps ? "one step a share" : "one share");
    write_contacts_over_many_jobs();
    ASSERT_GT(segments("contact_fts"), contact_index_merge::kMergeAbove);
    ASSERT_GT(segments("contact_address_fts"), contact_index_merge::kMergeAbove);
    ASSERT_EQ(due(), Result<bool>(true));
    const auto before = lookups();
    ASSERT_FALSE(before.empty());
    int shares = 0;
    for (;;) {
      auto merged = merge(in_steps ? 0ns : std::chrono::nanoseconds(1h));
      ASSERT_TRUE(merged) << merged.error().message;
      ++shares;
      if (*merged) break;
      ASSERT_LT(shares, 10'000);
    }
    if (in_steps) {
      EXPECT_GT(shares, 2) << db_.text_of("SELECT count(*) FROM contact_fts_data").value_or("?") << " "
                           << db_.text_of("SELECT count(*) FROM contact_address_fts_data").value_or("?");
    } else {
      EXPECT_EQ(shares, 1);
    }
    EXPECT_EQ(segments("contact_fts"), 1);
    EXPECT_EQ(segments("contact_address_fts"), 1);
    EXPECT_EQ(due(), Result<bool>(false));
    EXPECT_EQ(lookups(), before);
    expect_sound_indexes();
    db_.exec("DELETE FROM contact");
  }
}

// An index of a few segments is left as it is (new mail's few contacts do not rewrite the whole
// index), and a merge asked to stop before it starts writes nothing.
TEST_F(ContactIndexMerge, AnIndexOfFewSegmentsOrAStopBeforeTheFirstStepWritesNothing) {
  write_contacts_over_many_jobs();
  ASSERT_EQ(merge(0ns, [] { return true; }), Result<bool>(false));
  EXPECT_GT(segments("contact_fts"), contact_index_merge::kMergeAbove);
  ASSERT_EQ(merge(std::chrono::nanoseconds(1h)), Result<bool>(true));
  db_.exec("INSERT INTO contact(account_id, email, name) VALUES (" + std::to_string(account_) +
           ", 'late.one@corp1.example', 'Late One')");
  db_.exec("INSERT INTO contact(account_id, email, name) VALUES (" + std::to_string(account_) +
           ", 'late.two@corp2.example', 'Late Two')");
  ASSERT_EQ(segments("contact_fts"), 3);
  EXPECT_EQ(due(), Result<bool>(false));
  const std::int64_t changed =
      rows_changed_by([](WriteTx& tx) -> Status {
        auto merged = contact_index_merge::merge(tx.conn, std::chrono::nanoseconds(1h));
        if (!merged) return std::unexpected(merged.error());
        return *merged ? Status{} : std::unexpected(CoreError::store("left due"));
      });
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(segments("contact_fts"), 3);
  expect_sound_indexes();
}

}  // namespace
}  // namespace velmorant
