// Search by meaning: the nearest stored vectors of the active model under a search's filters,
// with their distances turned into cosine similarities.
#include <algorithm>
#include <cmath>
#include <limits>

#include "search/run_internal.hpp"
#include "velmorant/store/ai/quantize.hpp"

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
constexpr std::string_view kRestricted =
    "SELECT k.rowid, m.thread_id, k.distance\n"
    "             FROM (SELECT rowid, distance FROM message_vec\n"
    "                   WHERE embedding MATCH vec_int8(?{vp}) AND k = {k} AND model_id = ?{mp}\n"
    "                     AND rowid IN (SELECT m.id FROM message m WHERE {where}{exclusion})) k\n"
    "             JOIN message m ON m.id = k.rowid\n"
    "             ORDER BY k.distance";
constexpr std::string_view kCount =
    "SELECT count(*) FROM (SELECT 1 FROM message m WHERE {where}{exclusion} LIMIT {limit})";
constexpr std::string_view kAccountRestriction = " AND rowid IN (SELECT id FROM message WHERE account_id = {a})";
constexpr std::string_view kModel = "SELECT id, int8_scale FROM embedding_model WHERE active = 1";
constexpr std::string_view kAccounts = "SELECT count(*) > 1 FROM account";

constexpr std::int64_t kRestrictedLimit = 20001;

}  // namespace

Result<std::optional<std::vector<MeaningHit>>> meaning_hits(db::Connection& conn, const SearchClauses& clauses,
                                                            std::span<const float> vector) {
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

  params.emplace_back(model_id);
  const std::string mp = std::to_string(params.size());
  params.emplace_back(std::vector<std::uint8_t>(q.int8.begin(), q.int8.end()));
  const std::string vp = std::to_string(params.size());
  std::string sql;
  if (restricted) {
    sql = fill(kRestricted, {{"vp", vp}, {"k", "1000"}, {"mp", mp}, {"where", where}, {"exclusion", exclusion}});
  } else {
    params.emplace_back(q.bits);
    const std::string bp = std::to_string(params.size());
    auto many = conn.query_int64(kAccounts);
    if (!many) return std::unexpected(many.error());
    const std::string account =
        many->value_or(0) != 0 ? fill(kAccountRestriction, {{"a", clauses.account_param}}) : std::string();
    sql = fill(kCoarse, {{"vp", vp}, {"k", "400"}, {"mp", mp}, {"bp", bp}, {"account", account}, {"where", where},
                         {"exclusion", exclusion}});
  }
  auto st = prepare_bound(conn, sql, params);
  if (!st) return std::unexpected(st.error());
  std::vector<MeaningHit> hits;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const double d = st->real(2);
    const double similarity = (scale * scale + qnorm * qnorm - d * d) / (2 * qnorm * scale);
    // A query of zeros has no direction: its similarities are huge or not numbers; keep them
    // representable as floats.
    constexpr double kMax = std::numeric_limits<float>::max();
    const double bounded = std::isnan(similarity) ? 0.0 : std::clamp(similarity, -kMax, kMax);
    hits.push_back(MeaningHit{st->int64(0), st->int64(1), static_cast<float>(bounded)});
  }
  return std::optional<std::vector<MeaningHit>>(std::move(hits));
}

}  // namespace velmorant::search::run
