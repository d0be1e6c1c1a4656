// The text queries of a search: the matching messages cut to the newest 400, the filter-only
// query, and the id-list query that passes a server search's hits through the same filters.
#include <algorithm>
#include <queue>
#include <unordered_map>

#include "search/run_internal.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::search::run {
namespace {

constexpr std::string_view kScore = "bm25(message_fts, 10.0, 5.0, 3.0, 1.0)";

// Every message that matches and passes the filters, by id, date and thread only: the newest 400
// of them are chosen in memory, so no statement sorts or scores every match. CROSS JOIN keeps the
// match as the outer loop; with `message` outside, FTS5 would run the match once per message.
constexpr std::string_view kCandidates =
    "SELECT m.id, m.date, m.thread_id FROM message_fts\n"
    "             CROSS JOIN message m ON m.id = message_fts.rowid\n"
    "             WHERE message_fts MATCH ?{n} AND {where}";
// The scores of the chosen messages. The ids are tested in the result columns, never in WHERE: a
// rowid constraint would make FTS5 run the match again for every id, merging the doclists of every
// term of a prefix each time.
constexpr std::string_view kScores =
    "SELECT rowid, CASE WHEN rowid IN (SELECT value FROM json_each(?2)) THEN {score} END\n"
    "             FROM message_fts WHERE message_fts MATCH ?1";
constexpr std::string_view kFilterOnly =
    "SELECT m.id, m.thread_id, m.date, 0.0 FROM message m\n"
    "             WHERE {where}{exclusion} ORDER BY m.date DESC LIMIT {limit}";
constexpr std::string_view kIdList =
    "SELECT m.id, m.thread_id FROM message m\n"
    "         WHERE m.id IN (SELECT value FROM json_each(?{n})) AND {where}{exclusion}\n"
    "         ORDER BY m.date DESC";

bool is_fts_error(const CoreError& e) { return e.message.find("fts5") != std::string::npos; }

struct Newest {
  std::int64_t date;
  std::int64_t id;
  std::int64_t thread_id;
  // The heap's top is the oldest kept row.
  bool operator<(const Newest& o) const { return date != o.date ? date > o.date : id > o.id; }
};

// Steps through the rows of `st`, calling `on_row` for each. Gives false when the full-text index
// refused the match expression while stepping and `fts_errors_find_nothing` says that finds
// nothing; any other failure is an error.
template <class OnRow>
Result<bool> each_row(db::Statement& st, bool fts_errors_find_nothing, OnRow&& on_row) {
  for (;;) {
    auto row = st.step();
    if (!row) {
      if (fts_errors_find_nothing && is_fts_error(row.error())) return false;
      return std::unexpected(row.error());
    }
    if (!*row) return true;
    on_row();
  }
}

Result<std::vector<SearchHit>> read_hits(db::Statement& st, bool fts_errors_find_nothing) {
  std::vector<SearchHit> hits;
  auto whole = each_row(st, fts_errors_find_nothing,
                        [&] { hits.push_back(SearchHit{st.int64(0), st.int64(1), st.int64(2), st.real(3)}); });
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return std::vector<SearchHit>{};
  return hits;
}

}  // namespace

std::string where_text(const SearchClauses& clauses) {
  if (clauses.clauses.empty()) return "1";
  std::string out;
  for (const std::string& c : clauses.clauses) out += (out.empty() ? "" : " AND ") + c;
  return out;
}

std::string exclusion_text(std::vector<SqlValue>& params, const std::vector<std::string>& excluded) {
  if (excluded.empty()) return {};
  std::string joined;
  for (const std::string& t : excluded) joined += (joined.empty() ? "" : " OR ") + t;
  params.emplace_back(std::move(joined));
  return " AND m.id NOT IN (SELECT rowid FROM message_fts WHERE message_fts MATCH ?" + std::to_string(params.size()) +
         ")";
}

std::string fill(std::string_view pattern, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out(pattern);
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + std::string(name) + "}";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size()))
      out.replace(at, mark.size(), value);
  }
  return out;
}

Result<db::Statement> prepare_bound(db::Connection& conn, std::string_view sql, const std::vector<SqlValue>& params) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>)
            st->bind_blob(index, v.data(), v.size());
          else
            st->bind(index, v);
        },
        params[i]);
  }
  return std::move(*st);
}

Result<std::vector<SearchHit>> text_hits(db::Connection& conn, const SearchClauses& clauses, const MatchTerms& terms,
                                         bool relaxed) {
  std::vector<SqlValue> params = clauses.params;
  const std::string where = where_text(clauses);
  if (auto expression = match_expression(terms, relaxed)) {
    params.emplace_back(std::move(*expression));
    const std::string n = std::to_string(params.size());
    std::priority_queue<Newest> newest;
    {
      auto st = prepare_bound(conn, fill(kCandidates, {{"n", n}, {"where", where}}), params);
      if (!st) return std::unexpected(st.error());
      auto whole = each_row(*st, true, [&] {
        const Newest candidate{st->int64(1), st->int64(0), st->int64(2)};
        if (newest.size() < kTextHitLimit) {
          newest.push(candidate);
        } else if (candidate < newest.top()) {
          newest.pop();
          newest.push(candidate);
        }
      });
      if (!whole) return std::unexpected(whole.error());
      if (!*whole) return std::vector<SearchHit>{};
    }
    if (newest.empty()) return std::vector<SearchHit>{};
    // Newest first: the heap gives the oldest kept row first.
    std::vector<SearchHit> hits(newest.size());
    std::vector<std::int64_t> ids(newest.size());
    for (std::size_t i = newest.size(); !newest.empty(); newest.pop()) {
      --i;
      hits[i] = SearchHit{newest.top().id, newest.top().thread_id, newest.top().date, 0.0};
      ids[i] = newest.top().id;
    }
    std::unordered_map<std::int64_t, double> scores;
    scores.reserve(ids.size());
    auto st = prepare_bound(conn, fill(kScores, {{"score", kScore}}),
                            {SqlValue(params.back()), SqlValue(json::ids_to_json(ids))});
    if (!st) return std::unexpected(st.error());
    auto whole = each_row(*st, true, [&] {
      if (!st->is_null(1)) scores.emplace(st->int64(0), st->real(1));
    });
    if (!whole) return std::unexpected(whole.error());
    if (!*whole) return std::vector<SearchHit>{};
    for (SearchHit& h : hits)
      if (const auto it = scores.find(h.id); it != scores.end()) h.score = it->second;
    return hits;
  }
  if (!clauses.has_filters) return std::vector<SearchHit>{};
  const std::string exclusion = exclusion_text(params, clauses.excluded);
  auto st = prepare_bound(conn,
                          fill(kFilterOnly, {{"where", where}, {"exclusion", exclusion},
                                             {"limit", std::to_string(kTextHitLimit)}}),
                          params);
  if (!st) return std::unexpected(st.error());
  return read_hits(*st, true);
}

Result<std::vector<std::pair<std::int64_t, std::int64_t>>> filter_ids(db::Connection& conn,
                                                                      const SearchClauses& clauses,
                                                                      const std::vector<std::string>& excluded,
                                                                      const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  if (ids.empty()) return out;
  std::vector<SqlValue> params = clauses.params;
  const std::string exclusion = exclusion_text(params, excluded);
  params.emplace_back(json::ids_to_json(ids));
  const std::string n = std::to_string(params.size());
  auto st = prepare_bound(conn, fill(kIdList, {{"n", n}, {"where", where_text(clauses)}, {"exclusion", exclusion}}),
                          params);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.emplace_back(st->int64(0), st->int64(1));
  }
  return out;
}

Result<std::vector<std::int64_t>> filter_server_ids(db::Connection& conn, std::int64_t account,
                                                    const SearchQuery& query, const std::vector<std::int64_t>& ids) {
  std::vector<PeopleNote> people;
  auto clauses = build_clauses(conn, account, query, people);
  if (!clauses) return std::unexpected(clauses.error());
  auto pairs = filter_ids(conn, *clauses, clauses->excluded, ids);
  if (!pairs) return std::unexpected(pairs.error());
  std::vector<std::int64_t> out;
  out.reserve(pairs->size());
  for (const auto& p : *pairs) out.push_back(p.first);
  return out;
}

}  // namespace velmorant::search::run
