#include "velmorant/store/search/warm_pages.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "velmorant/store/search/vector_chunks.hpp"

namespace velmorant::search {
namespace {

// One step over the rows' places in the table's own b-tree (never an index of it): the rows after
// a rowid, in rowid order, which walks their leaf pages and the interior pages above them; the
// last rowid walked.
constexpr std::string_view kVectorPlaces =
    "SELECT max(rowid) FROM (SELECT rowid FROM message_vec_rowids NOT INDEXED WHERE rowid > ?1 ORDER BY rowid "
    "LIMIT ?2)";
constexpr std::int64_t kPlacesPerStep = 16384;
constexpr std::string_view kActiveModel = "SELECT id FROM embedding_model WHERE active = 1";
// Chunks of 128 vectors (96 KB each) walked a step: 1.5 MB.
constexpr std::size_t kChunksPerStep = 16;

// Runs `step(conn, after)` on the first reader, one short step at a time, each from the key the
// one before gave back, until a step gives none back or `stop` is requested.
template <class Step>
Status walk_steps(ReaderPool& pool, const std::stop_token& stop, Step step) {
  std::optional<std::int64_t> after = std::numeric_limits<std::int64_t>::min();
  while (after && !stop.stop_requested()) {
    auto last = read::with_first_reader(pool, [&](db::Connection& conn) { return step(conn, *after); });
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
  // The rows' places: the table's own b-tree, walked a step of rows at a time.
  if (auto st = walk_steps(pool, stop,
                           [](db::Connection& conn, std::int64_t after) {
                             return conn.query_int64(kVectorPlaces, after, kPlacesPerStep);
                           });
      !st)
    return st;
  return walk_steps(pool, stop, [&](db::Connection& conn, std::int64_t after) {
    return walk_chunks(conn, **model, after, kChunksPerStep);
  });
}

}  // namespace velmorant::search
