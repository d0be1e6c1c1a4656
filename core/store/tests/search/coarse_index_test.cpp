#include "velmorant/store/search/coarse_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/runtime_support.hpp"
#include "support/unit_vectors.hpp"
#include "velmorant/store/ai/embedding_store.hpp"
#include "velmorant/store/ai/quantize.hpp"
#include "velmorant/store/search/run.hpp"
#include "velmorant/store/search/vector_chunks.hpp"
#include "velmorant/store/search/warm_pages.hpp"
#include "velmorant/store/search/date_index.hpp"
#include "velmorant/store/reads/search_dates.hpp"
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

  // The meaning hits through the index (coarse pass in memory, candidates read from the vector
  // table's chunks) equal the statement form's, which ranks every vector when there are at most
  // 400; gives how many there were.
  std::size_t expect_same_meaning_hits(std::uint32_t seed) {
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
    EXPECT_TRUE(both) << both.error().message;
    if (!both) return 0;
    EXPECT_EQ(both->first.size(), both->second.size()) << "query " << seed;
    // Equal distances may come in either order.
    for (auto* hits : {&both->first, &both->second}) {
      std::stable_sort(hits->begin(), hits->end(), [](const auto& a, const auto& b) {
        return a.similarity != b.similarity ? a.similarity > b.similarity : a.id < b.id;
      });
    }
    for (std::size_t i = 0; i < std::min(both->first.size(), both->second.size()); ++i) {
      const auto& a = both->first[i];
      const auto& b = both->second[i];
      EXPECT_TRUE(a.id == b.id && a.thread_id == b.thread_id && a.similarity == b.similarity)
          << "query " << seed << " hit " << i << ": " << a.id << "/" << a.similarity << " and " << b.id << "/"
          << b.similarity;
      if (!(a.id == b.id && a.similarity == b.similarity)) break;
    }
    return both->first.size();
  }

  // The meaning hits through the index for a query near message `seed_of`'s vector.
  Result<std::vector<search::run::MeaningHit>> indexed_hits(std::uint32_t seed) {
    return db_.read([&](db::Connection& conn) -> Result<std::vector<search::run::MeaningHit>> {
      std::vector<PeopleNote> people;
      auto clauses = search::run::build_clauses(conn, account_, SearchQuery{}, people);
      if (!clauses) return std::unexpected(clauses.error());
      auto hits = search::run::meaning_hits(conn, *clauses, unit_vector(seed), &index());
      if (!hits) return std::unexpected(hits.error());
      return hits->value_or(std::vector<search::run::MeaningHit>{});
    });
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
  for (std::uint32_t seed : {11u, 12u, 13u}) EXPECT_EQ(expect_same_meaning_hits(seed), 300u);
}

// The index built ahead of the first search (as the store does right after opening) holds every
// row; a second build leaves it be; a build asked to stop leaves it unbuilt, for the first query.
TEST_F(CoarseIndexTest, BuiltAheadOfTheFirstSearchOrStopped) {
  fill(120);
  search::CoarseIndex fresh;
  std::stop_source stop;
  stop.request_stop();
  auto stopped = db_.read([&](db::Connection& conn) { return fresh.build(conn, stop.get_token()); });
  ASSERT_FALSE(stopped);
  EXPECT_FALSE(fresh.built_for(model_));
  EXPECT_EQ(fresh.size(), 0u);

  ASSERT_TRUE(db_.read([&](db::Connection& conn) { return fresh.build(conn); }));
  EXPECT_TRUE(fresh.built_for(model_));
  EXPECT_EQ(fresh.size(), 120u);
  ASSERT_TRUE(db_.read([&](db::Connection& conn) { return fresh.build(conn); }));
  EXPECT_EQ(fresh.size(), 120u);
  const auto self = embeddings::quantize(unit_vector(1000 + 40), 400.0F).bits;
  auto found = db_.read([&](db::Connection& conn) { return fresh.nearest_if_ready(conn, model_, std::nullopt, self, 1); });
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(*found);
  EXPECT_EQ(**found, std::vector<std::int64_t>{ids_[40]});

  // The store's index claimed for a build that has not begun (as the store does before its
  // warm-up thread starts): a query neither builds it nor blocks past its bounded wait, and the
  // search by meaning then answers as the vector table does.
  store::finish_warm_up(db_.store());
  ASSERT_TRUE(index().claim());
  EXPECT_FALSE(index().claim());
  auto not_ready = db_.read([&](db::Connection& conn) {
    return index().nearest_if_ready(conn, model_, std::nullopt, self, 1);
  });
  ASSERT_TRUE(not_ready) << not_ready.error().message;
  EXPECT_FALSE(*not_ready);
  EXPECT_EQ(expect_same_meaning_hits(51), 120u);
  EXPECT_FALSE(index().built_for(model_));
  // A query that waits long enough gets the claimed build's answer, whenever the build runs.
  std::thread builder([&] {
    auto built = db_.read([&](db::Connection& conn) { return index().build(conn, {}, /*claimed=*/true); });
    EXPECT_TRUE(built) << built.error().message;
  });
  auto waited = db_.read([&](db::Connection& conn) {
    return index().nearest_if_ready(conn, model_, std::nullopt, self, 1, std::chrono::minutes(5));
  });
  builder.join();
  ASSERT_TRUE(waited) << waited.error().message;
  ASSERT_TRUE(*waited);
  EXPECT_EQ(**waited, std::vector<std::int64_t>{ids_[40]});
  // A claim given up leaves the index to the queries.
  ASSERT_TRUE(index().claim());
  index().release();
  EXPECT_EQ(nearest(self, 1), std::vector<std::int64_t>{ids_[40]});

  // Without an active model there is nothing to build.
  change("UPDATE embedding_model SET active = 0", {});
  search::CoarseIndex none;
  ASSERT_TRUE(db_.read([&](db::Connection& conn) { return none.build(conn); }));
  EXPECT_FALSE(none.built_for(model_));
}

// Searches by meaning that run while another thread builds the index again and again (each build
// after a bulk change) answer as the vector table does, whether they found the index ready or
// ran the coarse pass in the table; and the index ends holding every row as stored while commits
// replace vectors meanwhile.
TEST_F(CoarseIndexTest, SearchesDuringBuildsAnswerAsTheTable) {
  fill(300);  // fewer than the coarse pass keeps: both forms rank every vector
  std::atomic<bool> running{true};
  std::atomic<int> builds{0};
  std::thread builder([&] {
    while (running.load()) {
      index().note_all_changed();
      auto built = db_.read([&](db::Connection& conn) { return index().build(conn); });
      EXPECT_TRUE(built) << built.error().message;
      builds.fetch_add(1);
    }
  });
  std::atomic<int> not_ready{0};
  std::thread prober([&] {
    const auto probe = bits_of(77);
    while (running.load()) {
      auto got = db_.read([&](db::Connection& conn) {
        return index().nearest_if_ready(conn, model_, std::nullopt, probe, 5);
      });
      EXPECT_TRUE(got) << got.error().message;
      if (got && !*got) not_ready.fetch_add(1);
    }
  });
  for (std::uint32_t seed = 31; seed < 43; ++seed) {
    EXPECT_EQ(expect_same_meaning_hits(seed), 300u);
    if (seed % 3 == 0) {
      ASSERT_TRUE(db_.write([&](WriteTx& tx) {
        return embeddings::store_vector(tx, ids_[seed], model_, unit_vector(8000 + seed));
      }));
    }
  }
  running.store(false);
  builder.join();
  prober.join();
  EXPECT_GT(builds.load(), 0);
  // Some probes may have found a build under way; all of them answered without error.
  RecordProperty("probes_during_a_build", not_ready.load());
  for (std::uint32_t seed : {8033u, 8036u, 44u}) EXPECT_EQ(expect_same_meaning_hits(seed), 300u);
  EXPECT_EQ(nearest(embeddings::quantize(unit_vector(8033), 400.0F).bits, 1), std::vector<std::int64_t>{ids_[33]});
}

// The store builds the index and reads the dates on its own threads right after it opens; a
// store closed at once, while they run, stops them and closes cleanly, and the next open builds
// them again.
TEST(CoarseIndexAtOpen, BuiltAfterOpeningAndStoppedByAnEarlyClose) {
  runtime_testing::TempDir tmp;
  const auto dir = tmp.path() / "data";
  constexpr int kMessages = 1500;
  std::int64_t model = 0;
  {
    auto s = store::open(dir, [] { return kT0; });
    ASSERT_TRUE(s) << s.error().message;
    auto filled = writer::call((*s)->writer, false, [&](WriteTx& tx) -> Status {
      return mail_testing::fill_with_vectors(tx, kMessages, model);
    });
    ASSERT_TRUE(filled) << filled.error().message;
  }
  // Closed at once, again and again: the threads may be anywhere in their work.
  for (int round = 0; round < 4; ++round) {
    auto s = store::open(dir, [] { return kT0; });
    ASSERT_TRUE(s) << s.error().message;
  }
  auto s = store::open(dir, [] { return kT0; });
  ASSERT_TRUE(s) << s.error().message;
  store::finish_warm_up(**s);
  EXPECT_TRUE((*s)->readers->coarse->built_for(model));
  EXPECT_EQ((*s)->readers->coarse->size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ((*s)->readers->dates->size(1), static_cast<std::size_t>(kMessages));
  // A search by meaning then finds a message's own vector first.
  auto hits = read::with_reader(*(*s)->readers, [&](db::Connection& conn) -> Result<std::vector<search::run::MeaningHit>> {
    std::vector<PeopleNote> people;
    auto clauses = search::run::build_clauses(conn, 1, SearchQuery{}, people);
    if (!clauses) return std::unexpected(clauses.error());
    auto found = search::run::meaning_hits(conn, *clauses, unit_vector(700), (*s)->readers->coarse.get());
    if (!found) return std::unexpected(found.error());
    return found->value_or(std::vector<search::run::MeaningHit>{});
  });
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ(hits->front().id, 700);
}

// Every row's bytes by a point read of the vector table (none for a row it does not hold).
std::map<std::int64_t, std::vector<std::int8_t>> point_reads(db::Connection& conn,
                                                             const std::vector<std::int64_t>& rowids) {
  std::map<std::int64_t, std::vector<std::int8_t>> out;
  auto st = conn.prepare("SELECT embedding FROM message_vec WHERE rowid = ?1");
  EXPECT_TRUE(st);
  if (!st) return out;
  for (std::int64_t rowid : rowids) {
    st->reset();
    st->bind(1, rowid);
    auto row = st->step();
    EXPECT_TRUE(row) << row.error().message;
    if (!row || !*row) continue;
    const auto bytes = st->blob(0);
    out[rowid] = std::vector<std::int8_t>(bytes.begin(), bytes.end());
  }
  return out;
}

TEST_F(CoarseIndexTest, CandidatesReadByChunkAreThePointReadsThroughChangesAfterTheIndexWasBuilt) {
  // 1100 vectors fill eight chunks of 128 and start a ninth; the index is built, then one vector
  // is replaced (it moves to a later slot), one message is deleted with its vector, and 750 more
  // are deleted so that the rest (fewer than the coarse pass keeps) spread over the chunks.
  fill(1100);
  ASSERT_EQ(nearest(bits_of(1), 400).size(), 400u);
  ASSERT_TRUE(db_.write([&](WriteTx& tx) -> Status {
    if (auto ok = embeddings::store_vector(tx, ids_[1050], model_, unit_vector(7000)); !ok) return ok;
    if (auto ok = embeddings::store_vector(tx, ids_[3], model_, unit_vector(7001)); !ok) return ok;
    for (std::size_t i = 10; i < 761; ++i) {
      if (auto ok = delete_message(tx, ids_[i]); !ok) return ok;
    }
    return Status{};
  }));
  EXPECT_GE(count("SELECT count(DISTINCT chunk_id) FROM message_vec_rowids"), 2);

  std::vector<std::int64_t> asked = ids_;
  asked.push_back(ids_.back() + 1000);  // no such message
  asked.push_back(ids_[2]);             // asked twice
  auto compared = db_.read([&](db::Connection& conn) -> Result<bool> {
    std::map<std::int64_t, std::vector<std::int8_t>> grouped;
    std::int64_t last_chunk_row = -1;
    auto read = search::read_int8_vectors(conn, asked, 768, [&](std::int64_t rowid, std::span<const std::int8_t> b) {
      EXPECT_FALSE(grouped.contains(rowid)) << rowid;
      grouped[rowid] = std::vector<std::int8_t>(b.begin(), b.end());
      last_chunk_row = rowid;
    });
    if (!read) return std::unexpected(read.error());
    const auto expected = point_reads(conn, asked);
    EXPECT_EQ(expected.size(), 1100u - 751u);
    EXPECT_EQ(grouped, expected);
    // The replaced vector was stored last: it comes last in storage order, with its new bytes.
    EXPECT_EQ(last_chunk_row, ids_[3]);
    return true;
  });
  ASSERT_TRUE(compared) << compared.error().message;

  for (std::uint32_t seed : {21u, 22u, 7000u}) EXPECT_EQ(expect_same_meaning_hits(seed), 349u);
  auto self = indexed_hits(7001);
  ASSERT_TRUE(self) << self.error().message;
  ASSERT_FALSE(self->empty());
  EXPECT_EQ(self->front().id, ids_[3]);
}

TEST_F(CoarseIndexTest, ARestrictedSearchRanksTheFilteredVectorsAsTheTablesOwnSearchDoes) {
  fill(1100);
  // In the window: 1,050 messages, of which ten hold a vector of another model and five none.
  auto other = db_.write([&](WriteTx& tx) { return embeddings::register_model(tx, "other", "1", "cpu", 768); });
  ASSERT_TRUE(other) << other.error().message;
  ASSERT_TRUE(db_.write([&](WriteTx& tx) -> Status {
    for (std::size_t i = 40; i < 50; ++i) {
      if (auto ok = embeddings::store_vector(tx, ids_[i], *other, unit_vector(5000 + static_cast<std::uint32_t>(i)));
          !ok)
        return ok;
    }
    // The first model stays the active one.
    return tx.conn.exec("UPDATE embedding_model SET active = (id = " + std::to_string(model_) + ")");
  }));
  for (int i = 0; i < 5; ++i) insert(message("bare" + std::to_string(i), kT0 + 500 + i));
  const std::int64_t start = kT0 + 30;
  const std::int64_t end = kT0 + 1080;
  SearchQuery query;
  query.dates = DateRange{start, end};
  for (std::uint32_t seed : {1000u + 60u, 77u}) {
    const std::vector<float> v = unit_vector(seed);
    auto compared = db_.read([&](db::Connection& conn) -> Result<bool> {
      std::vector<PeopleNote> people;
      auto clauses = search::run::build_clauses(conn, account_, query, people);
      if (!clauses) return std::unexpected(clauses.error());
      EXPECT_TRUE(clauses->has_filters);
      auto hits = search::run::meaning_hits(conn, *clauses, v, &index());
      if (!hits) return std::unexpected(hits.error());
      // The table's own ranking of every filtered vector, equal distances by rowid, cut at 1,000.
      auto st = conn.prepare(
          "SELECT rowid, distance FROM message_vec WHERE embedding MATCH vec_int8(?1) AND k = 4096 AND model_id = ?2 "
          "AND rowid IN (SELECT id FROM message WHERE date >= ?3 AND date < ?4)");
      if (!st) return std::unexpected(st.error());
      const auto q = embeddings::quantize(v, 400.0F);
      st->bind_blob(1, q.int8.data(), q.int8.size()).bind(2, model_).bind(3, start).bind(4, end);
      std::vector<std::pair<double, std::int64_t>> ranked;
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        ranked.emplace_back(st->real(1), st->int64(0));
      }
      EXPECT_EQ(ranked.size(), 1050u - 10u);
      std::sort(ranked.begin(), ranked.end());
      std::vector<std::int64_t> expected;
      for (std::size_t i = 0; i < std::min<std::size_t>(1000, ranked.size()); ++i) expected.push_back(ranked[i].second);
      std::vector<std::int64_t> got;
      for (const auto& h : **hits) got.push_back(h.id);
      EXPECT_EQ(got, expected) << "query " << seed;
      for (std::size_t i = 1; i < (**hits).size(); ++i) EXPECT_GE((**hits)[i - 1].similarity, (**hits)[i].similarity);
      return true;
    });
    ASSERT_TRUE(compared) << compared.error().message;
  }
  // A query at a message's own vector finds that message first.
  auto self = db_.read([&](db::Connection& conn) -> Result<std::int64_t> {
    std::vector<PeopleNote> people;
    auto clauses = search::run::build_clauses(conn, account_, query, people);
    if (!clauses) return std::unexpected(clauses.error());
    auto hits = search::run::meaning_hits(conn, *clauses, unit_vector(1000 + 60), &index());
    if (!hits) return std::unexpected(hits.error());
    return (**hits).empty() ? -1 : (**hits).front().id;
  });
  ASSERT_TRUE(self) << self.error().message;
  EXPECT_EQ(*self, ids_[60]);
}

TEST_F(CoarseIndexTest, TheWarmUpsWalkVisitsEveryChunkOfTheActiveModelInSteps) {
  // 1,100 vectors: nine chunks of 128 slots.
  fill(1100);
  auto before = indexed_hits(1000 + 7);
  ASSERT_TRUE(before) << before.error().message;
  auto walked = db_.read([&](db::Connection& conn) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> steps;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    for (;;) {
      auto last = search::walk_chunks(conn, model_, after, 1);
      if (!last) return std::unexpected(last.error());
      if (!*last) return steps;
      steps.push_back(**last);
      after = **last;
    }
  });
  ASSERT_TRUE(walked) << walked.error().message;
  std::vector<std::int64_t> chunks;
  for (std::int64_t i = 0; i < count("SELECT count(*) FROM message_vec_chunks"); ++i)
    chunks.push_back(count("SELECT chunk_id FROM message_vec_chunks ORDER BY chunk_id LIMIT 1 OFFSET " +
                           std::to_string(i)));
  ASSERT_EQ(chunks.size(), 9u);
  // One chunk a step, in chunk order.
  EXPECT_EQ(*walked, chunks);
  auto other = db_.read([&](db::Connection& conn) {
    return search::walk_chunks(conn, model_ + 1, std::numeric_limits<std::int64_t>::min(), 10);
  });
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_FALSE(*other);
  // The whole walk of the vector pages on the first reader changes no answer.
  ASSERT_TRUE(search::warm_vector_pages(*db_.store().readers, {}));
  auto after = indexed_hits(1000 + 7);
  ASSERT_TRUE(after) << after.error().message;
  ASSERT_EQ(after->size(), before->size());
  ASSERT_FALSE(after->empty());
  EXPECT_EQ(after->front().id, ids_[7]);
  for (std::size_t i = 0; i < after->size(); ++i) {
    EXPECT_EQ((*after)[i].id, (*before)[i].id) << i;
    EXPECT_EQ((*after)[i].similarity, (*before)[i].similarity) << i;
  }
  // A stop asked for ends the walks before their first step.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(search::warm_vector_pages(*db_.store().readers, stop.get_token()));
}

// A vector table whose rows are missing or whose storage is damaged: rows that are gone are passed
// over, damage gives a store error naming it; nothing crashes.
struct Damage {
  std::string name;
  std::string sql;  // "{row}" is the damaged message's id, "{other}" another's
  bool fails;
  bool names_row;
  bool rebuild = false;  // the index is read again from the table after the damage
};

class DamagedVectorTable : public CoarseIndexTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedVectorTable, GivesAClearErrorOrLeavesTheRowOut) {
  fill(30);
  ASSERT_EQ(nearest(bits_of(1), 400).size(), 30u);  // the index holds every row
  const Damage& damage = GetParam();
  auto fill_in = [&](std::string sql) {
    for (const auto& [key, id] : {std::pair{std::string("{row}"), ids_[3]}, std::pair{std::string("{other}"), ids_[4]}}) {
      for (std::size_t at = sql.find(key); at != std::string::npos; at = sql.find(key)) {
        sql.replace(at, key.size(), std::to_string(id));
      }
    }
    return sql;
  };
  change(fill_in(damage.sql), {});
  if (damage.rebuild) index().note_all_changed();
  // The warm-up's walk of the vector pages passes over the damage and changes nothing.
  auto walked = search::warm_vector_pages(*db_.store().readers, {});
  EXPECT_TRUE(walked) << damage.name << ": " << walked.error().message;

  auto hits = indexed_hits(1000 + 3);  // message 3's own vector: every row is a candidate
  if (damage.fails) {
    ASSERT_FALSE(hits) << damage.name;
    EXPECT_EQ(hits.error().kind, CoreError::Kind::Store) << damage.name;
    EXPECT_NE(hits.error().message.find("the vector table is damaged"), std::string::npos) << hits.error().message;
    if (damage.names_row) {
      EXPECT_NE(hits.error().message.find("row " + std::to_string(ids_[3]) + " "), std::string::npos)
          << hits.error().message;
    }
  } else {
    ASSERT_TRUE(hits) << damage.name << ": " << hits.error().message;
    EXPECT_EQ(hits->size(), 29u) << damage.name;
    for (const auto& h : *hits) EXPECT_NE(h.id, ids_[3]) << damage.name;
  }
  // The store still answers other reads.
  EXPECT_EQ(count("SELECT count(*) FROM message"), 30);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedVectorTable,
    ::testing::Values(
        Damage{"row deleted behind the index", "DELETE FROM message_vec WHERE rowid = {row}", false, false},
        Damage{"place record gone", "DELETE FROM message_vec_rowids WHERE rowid = {row}", false, false},
        Damage{"no chunk", "UPDATE message_vec_rowids SET chunk_id = NULL WHERE rowid = {row}", true, true},
        Damage{"chunk missing", "UPDATE message_vec_rowids SET chunk_id = 99 WHERE rowid = {row}", true, true},
        Damage{"slot past the chunk", "UPDATE message_vec_rowids SET chunk_offset = 5000 WHERE rowid = {row}", true,
               true},
        Damage{"slot of another row",
               "UPDATE message_vec_rowids SET chunk_offset = (SELECT chunk_offset FROM message_vec_rowids WHERE "
               "rowid = {other}) WHERE rowid = {row}",
               true, true},
        Damage{"slots marked empty", "UPDATE message_vec_chunks SET validity = zeroblob(128)", true, false},
        Damage{"vector chunk cut short", "UPDATE message_vec_vector_chunks00 SET vectors = zeroblob(100)", true,
               false},
        Damage{"vector chunk gone", "DELETE FROM message_vec_vector_chunks00", true, false},
        Damage{"chunk record gone", "DELETE FROM message_vec_chunks", true, false},
        Damage{"slot records cut short when the index is built", "UPDATE message_vec_chunks SET rowids = zeroblob(16)",
               true, false, true},
        Damage{"sign bits gone when the index is built", "DELETE FROM message_vec_vector_chunks01", true, false, true},
        Damage{"row deleted before the index is built", "DELETE FROM message_vec WHERE rowid = {row}", false, false,
               true}),
    [](const ::testing::TestParamInfo<Damage>& info) {
      std::string name;
      for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace velmorant
