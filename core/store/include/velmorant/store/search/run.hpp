// Running a parsed search over the store on one reader connection: the filters as SQL clauses,
// the free text as FTS5 match terms, the text queries, search by meaning over stored vectors, and
// the run that fuses the rankings and collapses messages to threads. Only reads.
//
// SQL is assembled as text from fixed pieces; every value that comes from the user is bound as a
// numbered parameter, and every typed word reaches FTS5 as a quoted string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/search/people.hpp"
#include "velmorant/store/search/query.hpp"

namespace velmorant {

struct ReaderPool;
namespace search {
class CoarseIndex;
class DateIndex;
}

namespace search::run {

using SqlValue = std::variant<std::int64_t, double, std::string, std::vector<std::uint8_t>>;

// The filter part of one search: conditions over `message m`, joined with " AND ".
struct SearchClauses {
  std::vector<std::string> clauses;
  std::vector<SqlValue> params;  // position i (from 1) is bound as ?i
  std::string account_param = "?1";
  std::int64_t account = 0;
  // The query's date window, also among the clauses.
  std::optional<std::int64_t> date_start;
  std::optional<std::int64_t> date_end;
  bool has_filters = false;  // a user filter added a clause
  std::vector<std::string> excluded;
  // The clauses a message's facts held beside its date answer (date_index.hpp): the bits they
  // require set and clear, and how many of `clauses` they, the account's table and the date
  // window stand for. When that is all of them, the held dates and facts alone decide which
  // messages pass.
  std::uint8_t facts_set = 0;
  std::uint8_t facts_clear = 0;
  std::size_t held_clauses = 0;
  bool held_decides() const { return held_clauses == clauses.size(); }
  // Each sender's messages (sorted by id) where there were few enough to read them whole: a
  // message that is not among each of these never passes the senders' clauses, so the cut to the
  // newest keeps none of those, and one that is among them passes those clauses.
  std::vector<std::vector<std::int64_t>> sender_messages;
  // With text to match, the contacts of each sender clause whose messages were too many to list:
  // the cut to the newest matches tests each match against those contacts' messages, read along
  // their index in the matches' order, so such a clause is decided there too.
  std::vector<std::vector<std::int64_t>> frequent_senders;
  // Whether the held facts and the senders' messages (listed, or read beside the matches) decide
  // every clause.
  bool held_and_senders_decide() const {
    return held_clauses + sender_messages.size() + frequent_senders.size() == clauses.size();
  }

  // Appends `value` and gives its placeholder ("?" and the new number of parameters).
  std::string push(SqlValue value);
};

struct MatchTerms {
  std::vector<std::string> required;
  std::vector<std::string> excluded;
};

struct SearchHit {
  std::int64_t id = 0;
  std::int64_t thread_id = 0;
  std::int64_t date = 0;
  double score = 0.0;  // relevance (BM25, vl_relevance): lower is better; 0.0 from the filter-only query
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct MeaningHit {
  std::int64_t id = 0;
  std::int64_t thread_id = 0;
  float similarity = 0.0F;
  friend bool operator==(const MeaningHit&, const MeaningHit&) = default;
};

struct SearchResults {
  std::vector<std::int64_t> threads;  // main results, then at most 5 related by meaning; at most 1000
  std::vector<PeopleNote> people;
  std::uint32_t related_start = 0;
  bool relaxed = false;
  bool has_meaning = false;
  friend bool operator==(const SearchResults&, const SearchResults&) = default;
};

inline constexpr std::size_t kVectorDims = 768;
inline constexpr std::size_t kTextHitLimit = 400;
inline constexpr std::size_t kMaxThreads = 1000;
inline constexpr std::size_t kMaxRelated = 5;

// The filters of `query` for `account`; people notes are appended to `people`.
[[nodiscard]] Result<SearchClauses> build_clauses(db::Connection& conn, std::int64_t account,
                                                  const SearchQuery& query, std::vector<PeopleNote>& people);
// The contacts a typed sender or recipient text means (at most 50).
[[nodiscard]] Result<std::vector<parse::ContactRow>> resolve_person(db::Connection& conn, std::int64_t account,
                                                                    std::string_view text);
// The required FTS5 terms of the free text; one-letter words become clauses of `clauses`.
[[nodiscard]] Result<std::vector<std::string>> match_terms(db::Connection& conn, std::int64_t account,
                                                           const SearchQuery& query, SearchClauses& clauses,
                                                           std::vector<PeopleNote>& people);
// The match expression of `terms` (all terms in strict mode, any in relaxed); nothing when no term
// is required.
[[nodiscard]] std::optional<std::string> match_expression(const MatchTerms& terms, bool relaxed);

// The 400 newest matching messages (by date, then id), or without free text the newest 400 that
// pass the filters; nothing without either. A match expression FTS5 rejects finds nothing. With
// `dates`, the matches are ordered by the dates held in memory and only the newest are read from
// `message` (the same rows).
[[nodiscard]] Result<std::vector<SearchHit>> text_hits(db::Connection& conn, const SearchClauses& clauses,
                                                       const MatchTerms& terms, bool relaxed,
                                                       DateIndex* dates = nullptr);
// The (message, thread) pairs of `ids` that pass the filters and exclusions, newest first.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::int64_t>>> filter_ids(
    db::Connection& conn, const SearchClauses& clauses, const std::vector<std::string>& excluded,
    const std::vector<std::int64_t>& ids);
// The ids a server search found that pass the query's filters, newest first.
[[nodiscard]] Result<std::vector<std::int64_t>> filter_server_ids(db::Connection& conn, std::int64_t account,
                                                                  const SearchQuery& query,
                                                                  const std::vector<std::int64_t>& ids);

// The nearest stored vectors of the active model under the filters, nearest first; nothing when
// no model is active. `vector` must hold 768 values. With `coarse`, the coarse pass over the sign
// bits runs in memory instead of in the vector table (the same candidates, up to ties at the cut).
[[nodiscard]] Result<std::optional<std::vector<MeaningHit>>> meaning_hits(db::Connection& conn,
                                                                          const SearchClauses& clauses,
                                                                          std::span<const float> vector,
                                                                          CoarseIndex* coarse = nullptr);

// Registers vl_newest_cut, which the text query with the dates in memory reads through, on a
// reader connection.
[[nodiscard]] Status register_newest_cut(db::Connection& conn);
// Registers the full-text index's function vl_relevance, the relevance the text queries score
// matches by (relevance.cpp), on a reader connection.
[[nodiscard]] Status register_relevance(db::Connection& conn);

// Text hits ordered by fused rank (relevance, date and, when given, meaning).
[[nodiscard]] std::vector<SearchHit> fuse_ranks(const std::vector<SearchHit>& hits,
                                                const std::vector<MeaningHit>* meaning);

[[nodiscard]] Result<SearchResults> run_search(db::Connection& conn, std::int64_t account, const SearchQuery& query,
                                               const std::optional<std::vector<float>>& vector, float threshold,
                                               bool related, const std::vector<std::int64_t>& extra_ids,
                                               CoarseIndex* coarse = nullptr, DateIndex* dates = nullptr);

}  // namespace search::run

namespace read {

// The store's search: an empty query gives an empty result without taking a reader.
[[nodiscard]] Result<search::run::SearchResults> search_messages(ReaderPool& pool, std::int64_t account,
                                                                 const SearchQuery& query,
                                                                 const std::optional<std::vector<float>>& vector,
                                                                 float threshold, bool related,
                                                                 const std::vector<std::int64_t>& extra_ids);
// The same without a query vector and without server hits.
[[nodiscard]] Result<search::run::SearchResults> search_messages_local(ReaderPool& pool, std::int64_t account,
                                                                       const SearchQuery& query, float threshold,
                                                                       bool related);
// Runs a text search of `account` for a word no message holds on the reader a search takes first:
// done right after the store opens, so that the first real search finds its connection ready (the
// schema read, the search's statements prepared, the full-text index's upper pages mapped). Only
// one reader, for the pages it maps stay resident with their neighbours; reads that want that
// reader meanwhile wait for it (`with_first_reader`).
[[nodiscard]] Status warm_reader(ReaderPool& pool, std::int64_t account);
// The given message ids that satisfy the query's filters, newest first.
[[nodiscard]] Result<std::vector<std::int64_t>> filter_ids_by_query(ReaderPool& pool, std::int64_t account,
                                                                    const SearchQuery& query,
                                                                    const std::vector<std::int64_t>& ids);

}  // namespace read
}  // namespace velmorant
