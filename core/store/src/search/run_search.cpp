// One local search from start to end on one reader connection: clauses and terms, the strict and
// then the relaxed text query, search by meaning, rank fusion, the server's hits merged, messages
// collapsed to threads and a few threads related by meaning appended.
#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "search/run_internal.hpp"
#include "velmorant/store/foundation/read.hpp"

namespace velmorant::search::run {
namespace {

// Ranks of `hits` (from 0) under the order `before`, ties keeping the statement's order.
template <class Before>
std::vector<std::size_t> ranks(const std::vector<SearchHit>& hits, Before before) {
  std::vector<std::size_t> order(hits.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(hits[a], hits[b]); });
  std::vector<std::size_t> rank(hits.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  return rank;
}

// IEEE total order of doubles, as integers.
std::int64_t total_order_key(double x) {
  std::int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

std::vector<SearchHit> fuse_ranks(const std::vector<SearchHit>& hits, const std::vector<MeaningHit>* meaning) {
  const auto relevance = ranks(hits, [](const SearchHit& a, const SearchHit& b) {
    const auto ka = total_order_key(a.score);
    const auto kb = total_order_key(b.score);
    if (ka != kb) return ka < kb;
    return a.date > b.date;
  });
  const auto by_date = ranks(hits, [](const SearchHit& a, const SearchHit& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.id > b.id;
  });
  std::unordered_map<std::int64_t, std::size_t> meaning_rank;
  if (meaning)
    for (std::size_t r = 0; r < meaning->size(); ++r) meaning_rank.emplace((*meaning)[r].id, r);
  std::vector<double> fused(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    fused[i] = 1.0 / (61.0 + static_cast<double>(relevance[i])) + 1.0 / (61.0 + static_cast<double>(by_date[i]));
    if (const auto it = meaning_rank.find(hits[i].id); it != meaning_rank.end())
      fused[i] += 1.0 / (61.0 + static_cast<double>(it->second));
  }
  std::vector<std::size_t> order(hits.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (fused[a] != fused[b]) return fused[a] > fused[b];
    return hits[a].date > hits[b].date;
  });
  std::vector<SearchHit> out;
  out.reserve(hits.size());
  for (std::size_t i : order) out.push_back(hits[i]);
  return out;
}

Result<SearchResults> run_search(db::Connection& conn, std::int64_t account, const SearchQuery& query,
                                 const std::optional<std::vector<float>>& vector, float threshold, bool related,
                                 const std::vector<std::int64_t>& extra_ids, CoarseIndex* coarse,
                                 DateIndex* dates) {
  SearchResults out;
  auto clauses = build_clauses(conn, account, query, out.people);
  if (!clauses) return std::unexpected(clauses.error());
  const SearchClauses filters = *clauses;
  auto required = match_terms(conn, account, query, *clauses, out.people);
  if (!required) return std::unexpected(required.error());
  const MatchTerms terms{*required, clauses->excluded};

  auto hits = text_hits(conn, *clauses, terms, false, dates);
  if (!hits) return std::unexpected(hits.error());
  if (hits->empty() && terms.required.size() >= 2) {
    hits = text_hits(conn, *clauses, terms, true, dates);
    if (!hits) return std::unexpected(hits.error());
    out.relaxed = !hits->empty();
  }

  std::optional<std::vector<MeaningHit>> meaning;
  if (vector && vector->size() == kVectorDims && query.has_text_terms()) {
    auto found = meaning_hits(conn, *clauses, *vector, coarse);
    if (!found) return std::unexpected(found.error());
    meaning = std::move(*found);
    out.has_meaning = meaning.has_value();
  }

  std::vector<std::int64_t> text_threads;
  std::unordered_set<std::int64_t> text_ids;
  if (!hits->empty()) {
    for (const SearchHit& h : fuse_ranks(*hits, meaning ? &*meaning : nullptr)) {
      text_threads.push_back(h.thread_id);
      text_ids.insert(h.id);
    }
  }

  std::vector<std::int64_t> related_threads;
  if (related && meaning)
    for (const MeaningHit& m : *meaning)
      if (m.similarity >= threshold && !text_ids.contains(m.id)) related_threads.push_back(m.thread_id);

  auto pairs = filter_ids(conn, filters, filters.excluded, extra_ids);
  if (!pairs) return std::unexpected(pairs.error());
  std::vector<std::int64_t> server_threads;
  for (const auto& p : *pairs) server_threads.push_back(p.second);

  const bool server_first = out.relaxed;
  if (!server_threads.empty()) out.relaxed = false;
  std::unordered_set<std::int64_t> taken;
  const auto take = [&](const std::vector<std::int64_t>& list) {
    for (std::int64_t t : list) {
      if (out.threads.size() >= kMaxThreads) return;
      if (taken.insert(t).second) out.threads.push_back(t);
    }
  };
  take(server_first ? server_threads : text_threads);
  take(server_first ? text_threads : server_threads);
  out.related_start = static_cast<std::uint32_t>(out.threads.size());
  std::size_t added = 0;
  for (std::int64_t t : related_threads) {
    if (added >= kMaxRelated || out.threads.size() >= kMaxThreads) break;
    if (!taken.insert(t).second) continue;
    out.threads.push_back(t);
    ++added;
  }
  return out;
}

}  // namespace velmorant::search::run

namespace velmorant::read {

Result<search::run::SearchResults> search_messages(ReaderPool& pool, std::int64_t account, const SearchQuery& query,
                                                   const std::optional<std::vector<float>>& vector, float threshold,
                                                   bool related, const std::vector<std::int64_t>& extra_ids) {
  if (query.is_empty()) return search::run::SearchResults{};
  return with_reader(pool, [&](db::Connection& conn) {
    return search::run::run_search(conn, account, query, vector, threshold, related, extra_ids, pool.coarse.get(),
                                  pool.dates.get());
  });
}

Result<search::run::SearchResults> search_messages_local(ReaderPool& pool, std::int64_t account,
                                                         const SearchQuery& query, float threshold, bool related) {
  return search_messages(pool, account, query, std::nullopt, threshold, related, {});
}

Status warm_reader(ReaderPool& pool, std::int64_t account) {
  SearchQuery query;
  query.words.push_back(SearchTerm{SearchTerm::Kind::Word, "vlwarmupqzx"});
  // On the first reader as one of the warm-up's short steps (its time is in
  // docs/performance-history.md, "The first searches after opening"): a search that comes meanwhile
  // waits for it there. Taken as any read is, it sent a search made right after opening to the next
  // reader, which opened its connection for it and met every page through a map of its own, while
  // the pages this search mapped stayed on a reader searches seldom take.
  auto done = with_first_reader(pool, [&](db::Connection& conn) {
    return search::run::run_search(conn, account, query, std::nullopt, 1.0F, false, {}, pool.coarse.get(),
                                   pool.dates.get());
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

Result<std::vector<std::int64_t>> filter_ids_by_query(ReaderPool& pool, std::int64_t account,
                                                      const SearchQuery& query, const std::vector<std::int64_t>& ids) {
  return with_reader(pool, [&](db::Connection& conn) {
    return search::run::filter_server_ids(conn, account, query, ids);
  });
}

}  // namespace velmorant::read
