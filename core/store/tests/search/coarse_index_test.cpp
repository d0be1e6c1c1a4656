#include "velmorant/store/search/coarse_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/unit_vectors.hpp"
#include "velmorant/store/ai/embedding_store.hpp"
#include "velmorant/store/ai/quantize.hpp"
#include "velmorant/store/search/run.hpp"
#include "velmorant/store/threads/message_removal.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::unit_vector;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'700'000'000'000;

class CoarseIndexTest : public MailFixture {
 protected:
  void fill(int messages) {
    for (int i = 0; i < messages; ++i) ids_.push_back(insert(message("m" + std::to_string(i), kT0 + i)).message_id);
    auto model = db_.write([&](WriteTx& tx) { return embeddings::register_model(tx, "test", "1", "cpu", 768); });
    ASSERT_TRUE(model) << model.error().message;
    model_ = *model;
    auto stored = db_.write([&](WriteTx& tx) -> Status {
      for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (auto ok = embeddings::store_vector(tx, ids_[i], model_, unit_vector(1000 + static_cast<std::uint32_t>(i)));
            !ok) {
          return ok;
        }
      }
      return {};
    });
    ASSERT_TRUE(stored) << stored.error().message;
  }
  search::CoarseIndex& index() { return *db_.store().readers->coarse; }
  std::vector<std::uint8_t> bits_of(std::uint32_t seed) {
    return embeddings::quantize(unit_vector(seed), 400.0F).bits;
  }
  std::vector<std::int64_t> nearest(const std::vector<std::uint8_t>& bits, std::size_t k,
                                    std::optional<std::int64_t> account = std::nullopt) {
    auto got = db_.read([&](db::Connection& conn) { return index().nearest(conn, model_, account, bits, k); });
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::vector<std::int64_t>{});
  }
  // The vector table's own scan: (rowid, Hamming distance) of its `k` nearest, nearest first.
  std::vector<std::pair<std::int64_t, int>> table_scan(const std::vector<std::uint8_t>& bits, std::size_t k) {
    auto got = db_.read([&](db::Connection& conn) -> Result<std::vector<std::pair<std::int64_t, int>>> {
      auto st = conn.prepare("SELECT rowid, distance FROM message_vec WHERE coarse MATCH vec_bit(?1) AND k = " +
                             std::to_string(k) + " AND model_id = ?2");
      if (!st) return std::unexpected(st.error());
      st->bind_blob(1, bits.data(), bits.size());
      st->bind(2, model_);
      std::vector<std::pair<std::int64_t, int>> rows;
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        rows.emplace_back(st->int64(0), static_cast<int>(std::lround(st->real(1))));
      }
    });
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::vector<std::pair<std::int64_t, int>>{});
  }
  // The index's answer must be the table's whole ranking cut at `k` (equal distances by rowid),
  // and the table's own cut at `k` may differ from it only among rows at the cut's distance.
  void expect_same_as_table(std::uint32_t seed, std::size_t k) {
    const auto bits = bits_of(seed);
    auto all = table_scan(bits, 4096);  // the extension's largest k; every row here
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    std::vector<std::int64_t> expected;
    for (std::size_t i = 0; i < std::min(k, all.size()); ++i) expected.push_back(all[i].first);
    EXPECT_EQ(nearest(bits, k), expected) << "query " << seed;

    const auto cut_by_table = table_scan(bits, k);
    ASSERT_EQ(cut_by_table.size(), expected.size());
    if (expected.empty()) return;
    std::map<std::int64_t, int> distance;
    for (const auto& [rowid, d] : all) distance[rowid] = d;
    const int cut = distance[expected.back()];
    std::vector<std::int64_t> inside_table, inside_index;
    for (const auto& [rowid, d] : cut_by_table) {
      EXPECT_LE(d, cut);
      if (d < cut) inside_table.push_back(rowid);
    }
    for (std::int64_t rowid : expected) {
      if (distance[rowid] < cut) inside_index.push_back(rowid);
    }
    std::sort(inside_table.begin(), inside_table.end());
    std::sort(inside_index.begin(), inside_index.end());
    EXPECT_EQ(inside_table, inside_index) << "query " << seed;
  }

  std::vector<std::int64_t> ids_;
  std::int64_t model_ = 0;
};

TEST_F(CoarseIndexTest, NearestRowsAreTheVectorTableRanking) {
  fill(900);
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) expect_same_as_table(seed, 400);
  expect_same_as_table(5, 1);
  EXPECT_TRUE(nearest(bits_of(6), 0).empty());
  EXPECT_EQ(index().size(), 900u);
  // A stored vector finds itself first.
  const auto self = embeddings::quantize(unit_vector(1000 + 17), 400.0F).bits;
  EXPECT_EQ(nearest(self, 1), std::vector<std::int64_t>{ids_[17]});
}

TEST_F(CoarseIndexTest, FollowsWritesDeletionsModelsAndAccounts) {
  fill(60);
  ASSERT_EQ(nearest(bits_of(1), 400).size(), 60u);  // built now
  const auto probe = embeddings::quantize(unit_vector(5000), 400.0F).bits;

  // A replaced vector, a new one and a deleted message are seen by the next query.
  const std::int64_t extra = insert(message("extra", kT0 + 999)).message_id;
  ASSERT_TRUE(db_.write([&](WriteTx& tx) -> Status {
    if (auto ok = embeddings::store_vector(tx, ids_[3], model_, unit_vector(5000)); !ok) return ok;
    if (auto ok = embeddings::store_vector(tx, extra, model_, unit_vector(5001)); !ok) return ok;
    return delete_message(tx, ids_[4]);
  }));
  EXPECT_EQ(nearest(probe, 1), std::vector<std::int64_t>{ids_[3]});
  EXPECT_EQ(index().size(), 60u);
  for (std::uint32_t seed : {7u, 8u}) expect_same_as_table(seed, 25);

  // A write that fails changes nothing the index holds.
  auto failed = db_.write([&](WriteTx& tx) -> Status {
    if (auto ok = embeddings::store_vector(tx, ids_[5], model_, unit_vector(6000)); !ok) return ok;
    return std::unexpected(CoreError::invalid_argument("stop"));
  });
  ASSERT_FALSE(failed);
  expect_same_as_table(6000, 1);
  EXPECT_NE(nearest(embeddings::quantize(unit_vector(6000), 400.0F).bits, 1), std::vector<std::int64_t>{ids_[5]});

  // The account filter keeps only that account's rows.
  EXPECT_EQ(nearest(probe, 400, account_).size(), 60u);
  EXPECT_TRUE(nearest(probe, 400, account_ + 1000).empty());

  // Another active model has no vectors yet: nothing for it; the old model's rows are not its.
  auto other = db_.write([&](WriteTx& tx) { return embeddings::register_model(tx, "test", "2", "cpu", 768); });
  ASSERT_TRUE(other);
  const std::int64_t old_model = model_;
  model_ = *other;
  EXPECT_TRUE(nearest(probe, 10).empty());
  model_ = old_model;
  EXPECT_EQ(nearest(probe, 1), std::vector<std::int64_t>{ids_[3]});
}

TEST_F(CoarseIndexTest, MeaningHitsAreTheSameWithTheIndex) {
  // Fewer vectors than the coarse pass keeps: both forms rank every vector.
  fill(300);
  for (std::uint32_t seed : {11u, 12u, 13u}) {
    const std::vector<float> v = unit_vector(seed);
    auto both = db_.read([&](db::Connection& conn) -> Result<std::pair<std::vector<search::run::MeaningHit>,
                                                                       std::vector<search::run::MeaningHit>>> {
      std::vector<PeopleNote> people;
      auto clauses = search::run::build_clauses(conn, account_, SearchQuery{}, people);
      if (!clauses) return std::unexpected(clauses.error());
      auto plain = search::run::meaning_hits(conn, *clauses, v);
      if (!plain) return std::unexpected(plain.error());
      auto indexed = search::run::meaning_hits(conn, *clauses, v, &index());
      if (!indexed) return std::unexpected(indexed.error());
      return std::make_pair(plain->value(), indexed->value());
    });
    ASSERT_TRUE(both) << both.error().message;
    EXPECT_EQ(both->first.size(), 300u);
    ASSERT_EQ(both->first.size(), both->second.size()) << "query " << seed;
    // Equal distances may come in either order.
    for (auto* hits : {&both->first, &both->second}) {
      std::stable_sort(hits->begin(), hits->end(), [](const auto& a, const auto& b) {
        return a.similarity != b.similarity ? a.similarity > b.similarity : a.id < b.id;
      });
    }
    for (std::size_t i = 0; i < both->first.size(); ++i) {
      const auto& a = both->first[i];
      const auto& b = both->second[i];
      ASSERT_TRUE(a.id == b.id && a.thread_id == b.thread_id && a.similarity == b.similarity)
          << "query " << seed << " hit " << i << ": " << a.id << "/" << a.similarity << " and " << b.id << "/"
          << b.similarity;
    }
  }
}

}  // namespace
}  // namespace velmorant
