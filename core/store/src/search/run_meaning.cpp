// Search by meaning: the nearest stored vectors of the active model under a search's filters,
// with their distances turned into cosine similarities.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "search/run_internal.hpp"
#include "velmorant/store/ai/quantize.hpp"
#include "velmorant/store/search/coarse_index.hpp"
#include "velmorant/store/search/vector_chunks.hpp"

namespace velmorant::search::run {
namespace {

constexpr std::string_view kCoarse =
    "SELECT k.rowid, m.thread_id, k.distance\n"
    "             FROM (SELECT rowid, distance FROM message_vec\n"
    "                   WHERE embedding MATCH vec_int8(?{vp}) AND k = {k} AND model_id = ?{mp}\n"
    "                     AND rowid IN (SELECT rowid FROM message_vec\n"
    "                                   WHERE coarse MATCH vec_bit(?{bp}) AND k = {k}\n"
    "                                     AND model_id = ?{mp}{account})) k\n"
    "             JOIN message m ON m.id = k.rowid\n"
    "             WHERE {where}{exclusion}\n"
    "             ORDER BY k.distance";
// With filters that fewer than `kRestrictedLimit` messages pass: those messages, whose vectors are
// then read and measured here (the vector table's own search under a rowid filter walks every
// chunk of the model).
constexpr std::string_view kRestricted = "SELECT m.id, m.thread_id FROM message m WHERE {where}{exclusion}";
constexpr std::string_view kCount =
    "SELECT count(*) FROM (SELECT 1 FROM message m WHERE {where}{exclusion} LIMIT {limit})";
constexpr std::string_view kAccountRestriction = " AND rowid IN (SELECT id FROM message WHERE account_id = {a})";
constexpr std::string_view kModel = "SELECT id, int8_scale FROM embedding_model WHERE active = 1";
constexpr std::string_view kAccounts = "SELECT count(*) > 1 FROM account";

constexpr std::int64_t kRestrictedLimit = 20001;
constexpr std::size_t kRestrictedNearest = 1000;
constexpr std::size_t kCoarseCandidates = 400;
constexpr std::chrono::milliseconds kBuildWait{2000};

// The value bound to the clauses' account placeholder ("?N").
std::optional<std::int64_t> account_of(const SearchClauses& clauses) {
  if (clauses.account_param.size() < 2 || clauses.account_param[0] != '?') return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(std::atoi(clauses.account_param.c_str() + 1));
  if (n == 0 || n > clauses.params.size()) return std::nullopt;
  if (const auto* id = std::get_if<std::int64_t>(&clauses.params[n - 1])) return *id;
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::vector<MeaningHit>>> meaning_hits(db::Connection& conn, const SearchClauses& clauses,
                                                            std::span<const float> vector, CoarseIndex* coarse) {
  std::int64_t model_id = 0;
  double scale = 0;
  {
    auto st = conn.prepare(kModel);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::vector<MeaningHit>>{};
    auto id = st->get_int64(0);
    if (!id) return std::unexpected(id.error());
    auto s = st->get_real(1);
    if (!s) return std::unexpected(s.error());
    model_id = *id;
    scale = *s;
  }

  float largest = 0;
  for (float x : vector)
    if (!std::isnan(x)) largest = std::max(largest, std::fabs(x));
  float s = static_cast<float>(scale);
  if (s * largest > 53.0F) s = 53.0F / largest;
  const embeddings::QuantizedVector q = embeddings::quantize(vector, s);
  double qnorm = 0;
  for (std::int8_t v : q.int8) qnorm += static_cast<double>(v) * v;
  qnorm = std::sqrt(qnorm);
  if (qnorm <= std::numeric_limits<double>::min()) qnorm = std::numeric_limits<double>::min();

  // The int8 Euclidean distance as the vector table computes it (a single-precision sum and root).
  auto int8_distance = [&](std::span<const std::int8_t> stored) {
    std::int64_t sum = 0;
    const std::size_t n = std::min(stored.size(), q.int8.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t d = static_cast<std::int64_t>(stored[i]) - static_cast<std::int64_t>(q.int8[i]);
      sum += d * d;
    }
    return static_cast<double>(static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(sum)))));
  };

  auto similarity_of = [&](double d) {
    const double similarity = (scale * scale + qnorm * qnorm - d * d) / (2 * qnorm * scale);
    // A query of zeros has no direction: its similarities are huge or not numbers; keep them
    // representable as floats.
    constexpr double kMax = std::numeric_limits<float>::max();
    const double bounded = std::isnan(similarity) ? 0.0 : std::clamp(similarity, -kMax, kMax);
    return static_cast<float>(bounded);
  };

  const std::string where = where_text(clauses);
  std::vector<SqlValue> params = clauses.params;
  const std::string exclusion = exclusion_text(params, clauses.excluded);

  bool restricted = false;
  if (clauses.has_filters) {
    auto st = prepare_bound(
        conn, fill(kCount, {{"where", where}, {"exclusion", exclusion}, {"limit", std::to_string(kRestrictedLimit)}}),
        params);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    restricted = *row && st->int64(0) < kRestrictedLimit;
  }

  // The nearest of `ids` (the messages the filters pass, with their threads in `thread_of`) by
  // their stored vectors of the model, at most `limit`, nearest first (ties by id).
  auto nearest_of = [&](const std::vector<std::int64_t>& ids,
                        const std::unordered_map<std::int64_t, std::int64_t>& thread_of,
                        std::size_t limit) -> Result<std::optional<std::vector<MeaningHit>>> {
    std::vector<std::pair<double, std::int64_t>> ranked;
    ranked.reserve(ids.size());
    auto read = read_int8_vectors(
        conn, ids, kVectorDims,
        [&](std::int64_t rowid, std::span<const std::int8_t> stored) {
          ranked.emplace_back(int8_distance(stored), rowid);
        },
        model_id);
    if (!read) return std::unexpected(read.error());
    std::sort(ranked.begin(), ranked.end());
    std::vector<MeaningHit> hits;
    for (const auto& [d, rowid] : ranked) {
      if (hits.size() >= limit) break;
      auto found = thread_of.find(rowid);
      if (found == thread_of.end()) continue;
      hits.push_back(MeaningHit{rowid, found->second, similarity_of(d)});
    }
    return std::optional<std::vector<MeaningHit>>(std::move(hits));
  };

  if (restricted) {
    std::vector<std::int64_t> ids;
    std::unordered_map<std::int64_t, std::int64_t> thread_of;
    auto st = prepare_bound(conn, fill(kRestricted, {{"where", where}, {"exclusion", exclusion}}), params);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      ids.push_back(st->int64(0));
      thread_of.emplace(st->int64(0), st->int64(1));
    }
    return nearest_of(ids, thread_of, kRestrictedNearest);
  }

  params.emplace_back(model_id);
  const std::string mp = std::to_string(params.size());
  params.emplace_back(std::vector<std::uint8_t>(q.int8.begin(), q.int8.end()));
  const std::string vp = std::to_string(params.size());
  std::string sql;
  {
    auto many = conn.query_int64(kAccounts);
    if (!many) return std::unexpected(many.error());
    const bool several = many->value_or(0) != 0;
    std::optional<std::int64_t> account_id = several ? account_of(clauses) : std::nullopt;
    // The coarse pass in memory when the index is ready. While another thread builds it (right
    // after the store opens) the search waits for it a bounded time: the coarse pass in the vector
    // table, which gives the same candidates up to ties at the cut, reads the same bits as the
    // build and takes longer than it (docs/performance-history.md, "The first searches in a fresh
    // process").
    std::optional<std::vector<std::int64_t>> candidates;
    if (coarse != nullptr && (!several || account_id)) {
      auto found = coarse->nearest_if_ready(conn, model_id, account_id, q.bits, kCoarseCandidates, kBuildWait);
      if (!found) return std::unexpected(found.error());
      candidates = std::move(*found);
    }
    if (candidates) {
      // Which candidates pass the filters, read from `message`; their vectors from the vector
      // table's chunks (vector_chunks.hpp).
      auto pairs = filter_ids(conn, clauses, clauses.excluded, *candidates);
      if (!pairs) return std::unexpected(pairs.error());
      const std::unordered_map<std::int64_t, std::int64_t> thread_of(pairs->begin(), pairs->end());
      return nearest_of(*candidates, thread_of, candidates->size());
    } else {
      params.emplace_back(q.bits);
      const std::string bp = std::to_string(params.size());
      const std::string account = several ? fill(kAccountRestriction, {{"a", clauses.account_param}}) : std::string();
      sql = fill(kCoarse, {{"vp", vp}, {"k", std::to_string(kCoarseCandidates)}, {"mp", mp}, {"bp", bp},
                           {"account", account}, {"where", where}, {"exclusion", exclusion}});
    }
  }
  auto st = prepare_bound(conn, sql, params);
  if (!st) return std::unexpected(st.error());
  auto hits = db::collect(
      *st, [&](const db::Statement& row) { return MeaningHit{row.int64(0), row.int64(1), similarity_of(row.real(2))}; });
  if (!hits) return std::unexpected(hits.error());
  return std::optional<std::vector<MeaningHit>>(std::move(*hits));
}

}  // namespace velmorant::search::run
