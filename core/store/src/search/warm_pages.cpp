#include "velmorant/store/search/warm_pages.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "velmorant/store/search/vector_chunks.hpp"

namespace velmorant::search {
namespace {

// One step over a table's own b-tree (never an index of it): the rows after a rowid, in rowid
// order, which walks their leaf pages and the interior pages above them; the last rowid walked.
struct TableWalk {
  std::string_view step;
  std::int64_t rows;
};
constexpr TableWalk kVectorPlaces = {
    "SELECT max(rowid) FROM (SELECT rowid FROM message_vec_rowids NOT INDEXED WHERE rowid > ?1 ORDER BY rowid "
    "LIMIT ?2)",
    16384};
constexpr std::string_view kActiveModel = "SELECT id FROM embedding_model WHERE active = 1";
// Chunks of 1,024 vectors (768 KB each) walked a step.
constexpr std::size_t kChunksPerStep = 2;

// Walks one table to its end, a step at a time.
Status walk_table(ReaderPool& pool, const TableWalk& walk, const std::stop_token& stop) {
  std::optional<std::int64_t> after = std::numeric_limits<std::int64_t>::min();
  while (after && !stop.stop_requested()) {
    auto last = read::with_first_reader(pool, [&](db::Connection& conn) {
      return conn.query_int64(walk.step, *after, walk.rows);
    });
    if (!last) return std::unexpected(last.error());
    after = *last;
  }
  return {};
}

}  // namespace

Status warm_vector_pages(ReaderPool& pool, const std::stop_token& stop) {
  auto model = read::with_first_reader(pool, [](db::Connection& conn) { return conn.query_int64(kActiveModel); });
  if (!model) return std::unexpected(model.error());
  if (!*model) return {};
  if (auto st = walk_table(pool, kVectorPlaces, stop); !st) return st;
  std::optional<std::int64_t> after = std::numeric_limits<std::int64_t>::min();
  while (after && !stop.stop_requested()) {
    auto last = read::with_first_reader(
        pool, [&](db::Connection& conn) { return walk_chunks(conn, **model, *after, kChunksPerStep); });
    if (!last) return std::unexpected(last.error());
    after = *last;
  }
  return {};
}

}  // namespace velmorant::search
