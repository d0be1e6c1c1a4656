// The text queries of a search: the matching messages cut to the newest 400, the filter-only
// query, and the id-list query that passes a server search's hits through the same filters.
#include <sqlite3.h>

#include <algorithm>
#include <queue>
#include <type_traits>
#include <unordered_map>

#include "search/run_internal.hpp"
#include "velmorant/store/documents/json_writer.hpp"
#include "velmorant/store/search/date_index.hpp"

namespace velmorant::search::run {
namespace {

// Every message that matches and passes the filters, by id, date and thread only: the newest 400
// of them are chosen in memory, so no statement sorts or scores every match. CROSS JOIN keeps the
// match as the outer loop; with `message` outside, FTS5 would run the match once per message.
constexpr std::string_view kCandidates =
    "SELECT m.id, m.date, m.thread_id FROM message_fts\n"
    "             CROSS JOIN message m ON m.id = message_fts.rowid\n"
    "             WHERE message_fts MATCH ?{n} AND {where}";
// The scores of the chosen messages. The ids are tested in the result columns, never in WHERE: a
// rowid constraint would make FTS5 run the match again for every id, merging the doclists of every
// term of a prefix each time. A range of rowids is one seek: the match is read only between the
// lowest and the highest chosen id (the newest mail is usually stored together).
constexpr std::string_view kScores =
    "SELECT rowid, CASE WHEN rowid IN (SELECT value FROM json_each(?2)) THEN {score} END\n"
    "             FROM message_fts WHERE message_fts MATCH ?1 AND rowid BETWEEN ?3 AND ?4";
// With the dates in memory: the matching ids, without a look into `message`, scored as they are
// read only while they are among the newest seen so far (vl_newest_cut), read from the end where
// the account's newer mail is stored; then the chosen ids that pass the filters, a batch at a
// time. CROSS JOIN keeps the id list as the outer loop: without statistics the planner would
// rather walk the account's index over every message.
constexpr std::string_view kMatches =
    "SELECT rowid, CASE WHEN vl_newest_cut(rowid) THEN {score} END\n"
    "             FROM message_fts WHERE message_fts MATCH ?1 ORDER BY rowid {direction}";
constexpr std::string_view kPassing =
    "SELECT m.id, m.thread_id, m.date FROM json_each(?{n}) j\n"
    "             CROSS JOIN message m ON m.id = j.value WHERE {where}";
// When the held dates and facts decide every filter: only the chosen ids' threads.
constexpr std::string_view kThreadsOf =
    "SELECT m.id, m.thread_id, m.date FROM json_each(?1) j CROSS JOIN message m ON m.id = j.value";
constexpr std::string_view kFilterOnly =
    "SELECT m.id, m.thread_id, m.date, 0.0 FROM message m\n"
    "             WHERE {where}{exclusion} ORDER BY m.date DESC LIMIT {limit}";
// The id list is the outer loop (its ids are distinct), one point read of `message` each: with
// `m.id IN (...)` the planner would rather walk the account's messages in date order.
constexpr std::string_view kIdList =
    "SELECT m.id, m.thread_id FROM json_each(?{n}) j\n"
    "         CROSS JOIN message m ON m.id = j.value WHERE {where}{exclusion}\n"
    "         ORDER BY m.date DESC, m.id DESC";

// What FTS5 says of a match expression it cannot read, while the statement steps: its own syntax
// errors, a quote left open, a column filter naming no column.
bool is_fts_error(const CoreError& e) {
  for (std::string_view text : {"fts5", "unterminated string", "no such column"})
    if (e.message.find(text) != std::string::npos) return true;
  return false;
}

struct Newest {
  std::int64_t date;
  std::int64_t id;
  std::int64_t thread_id;
  // The heap's top is the oldest kept row.
  bool operator<(const Newest& o) const { return date != o.date ? date > o.date : id > o.id; }
};

// Steps through the rows of `st`, calling `on_row` for each. Gives false when the full-text index
// refused the match expression while stepping and `fts_errors_find_nothing` says that finds
// nothing; any other failure is an error. An `on_row` that gives a bool ends the rows early with
// false.
template <class OnRow>
Result<bool> each_row(db::Statement& st, bool fts_errors_find_nothing, OnRow&& on_row) {
  for (;;) {
    auto row = st.step();
    if (!row) {
      if (fts_errors_find_nothing && is_fts_error(row.error())) return false;
      return std::unexpected(row.error());
    }
    if (!*row) return true;
    if constexpr (std::is_same_v<decltype(on_row()), bool>) {
      if (!on_row()) return true;
    } else {
      on_row();
    }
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

std::string passing_sql(const SearchClauses& clauses) {
  return fill(kPassing, {{"n", std::to_string(clauses.params.size() + 1)}, {"where", where_text(clauses)}});
}

std::string filter_only_sql(const SearchClauses& clauses, std::vector<SqlValue>& params) {
  const std::string exclusion = exclusion_text(params, clauses.excluded);
  return fill(kFilterOnly, {{"where", where_text(clauses)}, {"exclusion", exclusion},
                            {"limit", std::to_string(kTextHitLimit)}});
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

namespace {

// Adds the scores of `hits`, which are matches of `match`; false when FTS5 refused it.
Result<bool> add_scores(db::Connection& conn, const TextMatch& match, std::vector<SearchHit>& hits) {
  std::vector<std::int64_t> ids;
  ids.reserve(hits.size());
  for (const SearchHit& h : hits) ids.push_back(h.id);
  if (ids.empty()) return true;
  const auto [lowest, highest] = std::minmax_element(ids.begin(), ids.end());
  std::unordered_map<std::int64_t, double> scores;
  scores.reserve(ids.size());
  std::vector<SqlValue> params{SqlValue(match.expression), SqlValue(json::ids_to_json(ids)), SqlValue(*lowest),
                               SqlValue(*highest)};
  if (match.as_written) params.emplace_back(*match.as_written);
  auto st = prepare_bound(conn, fill(kScores, {{"score", score_sql(match, 5)}}), params);
  if (!st) return std::unexpected(st.error());
  auto whole = each_row(*st, true, [&] {
    if (!st->is_null(1)) scores.emplace(st->int64(0), st->real(1));
  });
  if (!whole || !*whole) return whole;
  for (SearchHit& h : hits)
    if (const auto it = scores.find(h.id); it != scores.end()) h.score = it->second;
  return true;
}

// Rows scored while reading: the first batch's worth, and more while newer rows come, up to a
// bound (stored order that runs against the dates would otherwise score every match).
constexpr std::size_t kFirstBatch = kTextHitLimit + kTextHitLimit / 4;
constexpr std::size_t kScoredWhileReading = 4 * kFirstBatch;

// Newest first: by date, then id.
bool newer(const Newest& a, const Newest& b) { return a < b; }

// What the held dates and facts answer of a search's filters: a message's date in the search's
// window, and its facts those the filters require.
struct HeldTest {
  std::optional<std::int64_t> date_start;
  std::optional<std::int64_t> date_end;
  FactFilter facts;
  static HeldTest of(const SearchClauses& clauses) {
    return {clauses.date_start, clauses.date_end, FactFilter{clauses.facts_set, clauses.facts_clear}};
  }
  bool passes(std::int64_t date, std::uint8_t message_facts) const {
    return !(date_start && date < *date_start) && !(date_end && date >= *date_end) && facts.passes(message_facts);
  }
};

// The messages of one sender clause's contacts (a sender who wrote too much to list), read along
// the contacts' index in the order the matches come, by id up or down: each match is tested
// against each contact's read, which steps on to the match, or seeks it when it is more than a few
// steps ahead. Together the reads step through no more of the index than a list of every message
// of theirs would read, and a rare word's few matches cost a seek each.
class SenderReads {
 public:
  static Result<SenderReads> open(db::Connection& conn, const std::vector<std::int64_t>& contacts, bool ascending) {
    SenderReads out;
    out.ascending_ = ascending;
    for (const std::int64_t contact : contacts) {
      auto st = conn.prepare(ascending ? kSenderUpward : kSenderDownward);
      if (!st) return std::unexpected(st.error());
      out.reads_.push_back(Read{std::move(*st), contact});
    }
    return out;
  }
  // Whether message `id` is among the contacts' messages; each id comes after the last in the
  // read's order.
  Result<bool> holds(std::int64_t id) {
    for (Read& r : reads_) {
      auto at = r.reaches(id, ascending_);
      if (!at) return std::unexpected(at.error());
      if (*at) return true;
    }
    return false;
  }

 private:
  // Steps on as far as this before a seek.
  static constexpr int kSteps = 16;
  static constexpr std::string_view kSenderUpward =
      "SELECT message_id FROM message_participant INDEXED BY message_participant_contact\n"
      "  WHERE contact_id = ?1 AND message_id >= ?2 AND role = 0 ORDER BY message_id";
  static constexpr std::string_view kSenderDownward =
      "SELECT message_id FROM message_participant INDEXED BY message_participant_contact\n"
      "  WHERE contact_id = ?1 AND message_id <= ?2 AND role = 0 ORDER BY message_id DESC";
  struct Read {
    db::Statement st;
    std::int64_t contact = 0;
    std::int64_t head = 0;  // the message the read is at, once started
    bool started = false;
    bool done = false;
    // Whether the read reaches `id` exactly, after stepping or seeking to it (or past it).
    Result<bool> reaches(std::int64_t id, bool ascending) {
      const auto short_of = [&] { return ascending ? head < id : head > id; };
      if (done) return false;
      if (started) {
        for (int k = 0; k < kSteps && short_of(); ++k) {
          auto row = st.step();
          if (!row) return std::unexpected(row.error());
          if (!*row) {
            done = true;
            return false;
          }
          head = st.int64(0);
        }
        if (!short_of()) return head == id;
      }
      st.reset();
      st.bind(1, contact).bind(2, id);
      auto row = st.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) {
        done = true;
        return false;
      }
      started = true;
      head = st.int64(0);
      return head == id;
    }
  };
  std::vector<Read> reads_;
  bool ascending_ = true;
};

// The state of one read of the matches with the dates in memory, seen by vl_newest_cut on the
// reading thread: the matches of the account in the date window, the newest `keep` of them, and,
// when the read may stop early, the newest date each block of ids still ahead can hold.
struct HeldCut {
  const AccountDates& held;
  // A match that fails the held test is never kept; nor one that is not among each sender's
  // messages held.
  HeldTest test;
  const std::vector<std::vector<std::int64_t>>* senders = nullptr;
  // And, for the senders too many to list, among each one's messages read beside the matches; a
  // failure of those reads ends the read of the matches.
  std::vector<SenderReads>* frequent = nullptr;
  std::optional<CoreError> failure{};
  bool among_senders(std::int64_t id) {
    if (senders != nullptr && !std::all_of(senders->begin(), senders->end(), [id](const auto& ids) {
          return std::binary_search(ids.begin(), ids.end(), id);
        }))
      return false;
    if (frequent == nullptr) return true;
    for (SenderReads& reads : *frequent) {
      auto held = reads.holds(id);
      if (!held) {
        failure = held.error();
        stopped = true;
        return false;
      }
      if (!*held) return false;
    }
    return true;
  }
  std::size_t keep = kFirstBatch;
  bool ascending = true;
  bool may_stop = true;
  std::vector<std::int64_t> ahead{};  // by block: the newest bound of it and of the blocks after it
  std::vector<Newest> matches{};
  std::vector<Newest> newest{};  // a heap whose top is the oldest of them
  // While `keep` is more than kFirstBatch: the newest kFirstBatch (a heap as `newest`), the only
  // rows scored while reading, as in the first read (with more, each read would score rows that
  // the filters' batches rarely reach).
  std::vector<Newest> first_batch{};
  std::size_t scored = 0;
  std::size_t rows = 0;
  bool stopped = false;

  // The newest date a message read after `id` can have.
  std::int64_t newest_after(std::int64_t id) const {
    if (ahead.empty()) return AccountDates::kAbsent;
    if (id < held.first()) return ascending ? ahead.front() : AccountDates::kAbsent;
    const auto block = static_cast<std::size_t>(id - held.first()) / AccountDates::kBlock;
    if (block >= ahead.size()) return ascending ? AccountDates::kAbsent : ahead.back();
    return ahead[block];
  }
  // Whether `row` is among the newest `keep` so far; keeps it if so. Gives whether it is to be
  // scored.
  bool keeps(const Newest& row) {
    const bool kept = keep_newest(newest, keep, row);
    return keep == kFirstBatch ? kept : keep_newest(first_batch, kFirstBatch, row);
  }
  // Whether `row` is among the newest `size` of the heap `heap`; puts it there if so.
  static bool keep_newest(std::vector<Newest>& heap, std::size_t size, const Newest& row) {
    if (heap.size() < size) {
      heap.push_back(row);
      std::push_heap(heap.begin(), heap.end(), newer);
      return true;
    }
    if (!(row < heap.front())) return false;
    std::pop_heap(heap.begin(), heap.end(), newer);
    heap.back() = row;
    std::push_heap(heap.begin(), heap.end(), newer);
    return true;
  }
};

thread_local HeldCut* reading_cut = nullptr;
thread_local HeldReadCounts held_counts;

// vl_newest_cut(rowid): records the match and gives 1 when it is to be scored now; ends the read
// once the newest `keep` matches are certain.
void newest_cut_function(sqlite3_context* context, int, sqlite3_value** argv) {
  HeldCut* cut = reading_cut;
  int score = 0;
  if (cut != nullptr) {
    const std::int64_t id = sqlite3_value_int64(argv[0]);
    ++cut->rows;
    const auto date = cut->held.date(id);
    if (date && cut->test.passes(*date, cut->held.facts(id)) && cut->among_senders(id)) {
      const Newest row{*date, id, 0};
      cut->matches.push_back(row);
      if (cut->keeps(row) && cut->scored < kScoredWhileReading) {
        score = 1;
        ++cut->scored;
      }
    }
    // Strictly older: a later match of the same date could still displace the oldest kept.
    if (cut->may_stop && cut->newest.size() >= cut->keep && cut->newest_after(id) < cut->newest.front().date)
      cut->stopped = true;
  }
  sqlite3_result_int(context, score);
}

// Takes the newest of `matches` that pass the filters into `hits` until there are 400: the first
// `looked` newest were looked at before; ordered in memory and read from `message` in batches
// from the newest, each twice the last (with the usual filters the first batch is enough). With
// `among_senders`, every one of `matches` is among each sender's messages listed. False when FTS5
// refused a match among the filters.
Result<bool> pass_newest(db::Connection& conn, const SearchClauses& clauses, std::vector<Newest>& matches,
                         std::size_t& looked, std::vector<SearchHit>& hits, bool among_senders = false) {
  // Where the held facts (and the senders' lists) decided every filter, every match kept passes:
  // only its thread is read.
  const bool decided = clauses.held_decides() || (among_senders && clauses.held_and_senders_decide());
  const std::string sql = decided ? std::string(kThreadsOf) : passing_sql(clauses);
  std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> passing;
  if (looked > 0 && looked < matches.size())
    std::nth_element(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(looked), matches.end(), newer);
  for (std::size_t batch = kFirstBatch; hits.size() < kTextHitLimit && looked < matches.size(); batch *= 2) {
    const std::size_t end = std::min(matches.size(), looked + batch);
    const auto first = matches.begin() + static_cast<std::ptrdiff_t>(looked);
    const auto last = matches.begin() + static_cast<std::ptrdiff_t>(end);
    if (last != matches.end()) std::nth_element(first, last, matches.end(), newer);
    std::sort(first, last, newer);
    std::vector<std::int64_t> ids;
    ids.reserve(end - looked);
    for (auto it = first; it != last; ++it) ids.push_back(it->id);
    held_counts.looked_up += ids.size();
    if (!decided) held_counts.filtered += ids.size();
    std::vector<SqlValue> params = decided ? std::vector<SqlValue>{} : clauses.params;
    params.emplace_back(json::ids_to_json(ids));
    auto st = prepare_bound(conn, sql, params);
    if (!st) return std::unexpected(st.error());
    passing.clear();
    auto read = each_row(*st, true, [&] { passing.emplace(st->int64(0), std::pair{st->int64(1), st->int64(2)}); });
    if (!read || !*read) return read;
    for (auto it = first; it != last && hits.size() < kTextHitLimit; ++it)
      if (const auto found = passing.find(it->id); found != passing.end())
        hits.push_back(SearchHit{it->id, found->second.first, found->second.second, 0.0});
    looked = end;
  }
  return true;
}

// The matches of `match` of the account held in `dates` (and in the query's date window),
// newest first, cut to the 400 newest that pass the filters, with their scores; nothing when FTS5
// refused the match. The matches are read in id order from the end where the account's
// newer mail is stored, keeping the newest 500, and the read pauses as soon as no message still
// ahead can be newer than those: a word in most of the mail reads a few hundred of its rows, not
// all of them, and with the usual filters 400 of those pass. When fewer pass, the read goes on
// keeping as many more as the share that passed asks for (every match when none did), and only
// the matches not looked at yet go through the filters. Nothing while another thread reads the
// account's dates.
Result<std::optional<std::vector<SearchHit>>> newest_by_held_dates(db::Connection& conn, const SearchClauses& clauses,
                                                    const TextMatch& match, DateIndex& dates) {
  std::unordered_map<std::int64_t, double> scores;
  std::vector<SearchHit> hits;
  held_counts = {};
  auto done = dates.with_account(conn, clauses.account, [&](const AccountDates& held) -> Result<bool> {
    HeldCut cut{held, HeldTest::of(clauses), clauses.sender_messages.empty() ? nullptr : &clauses.sender_messages};
    cut.ascending = !held.newer_ids_newer();
    std::vector<SenderReads> frequent;
    for (const std::vector<std::int64_t>& contacts : clauses.frequent_senders) {
      auto reads = SenderReads::open(conn, contacts, cut.ascending);
      if (!reads) return std::unexpected(reads.error());
      frequent.push_back(std::move(*reads));
    }
    if (!frequent.empty()) cut.frequent = &frequent;
    const std::vector<std::int64_t>& bounds = held.block_bounds();
    cut.ahead.resize(bounds.size());
    std::int64_t newest = AccountDates::kAbsent;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      const std::size_t at = cut.ascending ? bounds.size() - 1 - i : i;
      newest = std::max(newest, bounds[at]);
      cut.ahead[at] = newest;
    }
    auto st = conn.prepare(
        fill(kMatches, {{"score", score_sql(match, 2)}, {"direction", cut.ascending ? "ASC" : "DESC"}}));
    if (!st) return std::unexpected(st.error());
    st->bind(1, match.expression);
    if (match.as_written) st->bind(2, *match.as_written);
    std::size_t looked = 0;
    for (;;) {
      cut.stopped = false;
      HeldCut* const outer = std::exchange(reading_cut, &cut);
      auto read = each_row(*st, true, [&] {
        if (!st->is_null(1)) scores.emplace(st->int64(0), st->real(1));
        return !cut.stopped;
      });
      reading_cut = outer;
      ++held_counts.reads;
      if (cut.failure) return std::unexpected(*cut.failure);
      if (!read || !*read) {
        held_counts.rows = cut.rows;
        return read;
      }
      // Every match, or the newest `keep` of them, which a longer read would keep too.
      std::vector<Newest> certain;
      if (cut.stopped) {
        certain = cut.newest;
      } else {
        certain = std::move(cut.matches);
      }
      auto passed =
          pass_newest(conn, clauses, certain, looked, hits, cut.senders != nullptr || cut.frequent != nullptr);
      if (!passed || !*passed || !cut.stopped || hits.size() >= kTextHitLimit) {
        held_counts.rows = cut.rows;
        return passed;
      }
      // As many as 400 need at the share that passed, twice over, from every match read so far.
      if (hits.empty()) {
        cut.may_stop = false;
      } else {
        if (cut.keep == kFirstBatch) cut.first_batch = cut.newest;
        cut.keep = std::max(4 * cut.keep, looked * kTextHitLimit * 2 / hits.size());
      }
      cut.newest.clear();
      for (const Newest& row : cut.matches) (void)HeldCut::keep_newest(cut.newest, cut.keep, row);
    }
  });
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::optional<std::vector<SearchHit>>{};
  if (!**done) return std::unexpected((**done).error());
  if (!***done) return std::optional<std::vector<SearchHit>>{std::vector<SearchHit>{}};

  // Scores not taken while reading (rows of later batches): one more pass over their range.
  std::vector<SearchHit> unscored;
  for (SearchHit& h : hits) {
    if (const auto found = scores.find(h.id); found != scores.end()) {
      h.score = found->second;
    } else {
      unscored.push_back(h);
    }
  }
  if (unscored.empty()) return hits;
  auto scored = add_scores(conn, match, unscored);
  if (!scored) return std::unexpected(scored.error());
  if (!*scored) return std::vector<SearchHit>{};
  for (const SearchHit& h : unscored) scores[h.id] = h.score;
  for (SearchHit& h : hits) h.score = scores[h.id];
  return hits;
}

// The newest 400 messages of the account that pass filters the held dates and facts decide
// alone, newest first (by date, then id): the blocks of ids are read in the order of their newest
// date, and the read ends at the first block that cannot hold a message newer than the oldest
// kept; then the threads of those 400 are read from `message`. Nothing while another thread reads
// the account's dates.
Result<std::optional<std::vector<SearchHit>>> filtered_by_held_facts(db::Connection& conn,
                                                                      const SearchClauses& clauses, DateIndex& dates) {
  const HeldTest test = HeldTest::of(clauses);
  held_counts = {};
  auto chosen = dates.with_account(conn, clauses.account, [&](const AccountDates& held) {
    const std::vector<std::int64_t>& bounds = held.block_bounds();
    std::vector<std::uint32_t> order;
    order.reserve(bounds.size());
    for (std::size_t b = 0; b < bounds.size(); ++b)
      if (bounds[b] != AccountDates::kAbsent && !(clauses.date_start && bounds[b] < *clauses.date_start))
        order.push_back(static_cast<std::uint32_t>(b));
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return bounds[a] > bounds[b]; });
    std::vector<Newest> newest;  // a heap whose top is the oldest kept
    const std::int64_t* table = held.table().data();
    const std::uint8_t* facts = held.facts_table().data();
    const std::size_t size = held.table().size();
    for (const std::uint32_t b : order) {
      // Strictly older: a message of the same date and a higher id would still be newer.
      if (newest.size() >= kTextHitLimit && bounds[b] < newest.front().date) break;
      const std::size_t end = std::min(size, (b + std::size_t{1}) * AccountDates::kBlock);
      for (std::size_t i = b * AccountDates::kBlock; i < end; ++i) {
        const std::int64_t d = table[i];
        if (d == AccountDates::kAbsent || !test.passes(d, facts[i])) continue;
        (void)HeldCut::keep_newest(newest, kTextHitLimit, Newest{d, held.first() + static_cast<std::int64_t>(i), 0});
      }
    }
    std::sort(newest.begin(), newest.end(), newer);
    return newest;
  });
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::optional<std::vector<SearchHit>>{};
  std::vector<SearchHit> hits;
  std::size_t looked = 0;
  auto passed = pass_newest(conn, clauses, **chosen, looked, hits);
  if (!passed) return std::unexpected(passed.error());
  return std::optional<std::vector<SearchHit>>{std::move(hits)};
}

// The newest 400 messages of the senders listed (a sender who wrote too much to list is walked by
// the date index instead) that pass the filters, newest first (by date, then id): their held dates
// and facts choose among them in memory, and only the newest go through the filters that those do
// not decide, in batches, where the plain statement reads every message of theirs and sorts them.
// Nothing while another thread reads the account's dates.
Result<std::optional<std::vector<SearchHit>>> newest_of_senders(db::Connection& conn, const SearchClauses& clauses,
                                                                 DateIndex& dates) {
  const HeldTest test = HeldTest::of(clauses);
  held_counts = {};
  auto chosen = dates.with_account(conn, clauses.account, [&](const AccountDates& held) {
    // The messages of the shortest list that are in every other list and pass the held test.
    const auto shortest = std::min_element(clauses.sender_messages.begin(), clauses.sender_messages.end(),
                                           [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::vector<Newest> out;
    out.reserve(shortest->size());
    for (const std::int64_t id : *shortest) {
      const auto date = held.date(id);
      if (!date || !test.passes(*date, held.facts(id))) continue;
      if (!std::all_of(clauses.sender_messages.begin(), clauses.sender_messages.end(),
                       [id](const auto& ids) { return std::binary_search(ids.begin(), ids.end(), id); }))
        continue;
      out.push_back(Newest{*date, id, 0});
    }
    return out;
  });
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::optional<std::vector<SearchHit>>{};
  std::vector<SearchHit> hits;
  std::size_t looked = 0;
  auto passed = pass_newest(conn, clauses, **chosen, looked, hits, true);
  if (!passed) return std::unexpected(passed.error());
  return std::optional<std::vector<SearchHit>>{std::move(hits)};
}

// Whether a search without text is answered from the held facts: when they decide every filter
// and one of them is more than the defaults (not a draft, not in Trash or Junk). A date window or
// a sender alone is read along the date index, which stops at the newest 400; a fact such as an
// attachment in a window can make that walk read the whole window.
bool filters_by_held_facts(const SearchClauses& clauses) {
  return clauses.has_filters && clauses.held_decides() && clauses.excluded.empty() &&
         (clauses.facts_set & ~fact::kNotDraft) != 0;
}

}  // namespace

Result<std::vector<SearchHit>> text_hits(db::Connection& conn, const SearchClauses& clauses, const MatchTerms& terms,
                                         bool relaxed, DateIndex* dates) {
  std::vector<SqlValue> params = clauses.params;
  const std::string where = where_text(clauses);
  std::optional<TextMatch> match;
  if (auto expression = match_expression(terms, relaxed)) {
    auto spelled = text_match(conn, *expression);
    if (!spelled) return std::unexpected(spelled.error());
    match = std::move(*spelled);
  }
  if (match && dates) {
    auto held = newest_by_held_dates(conn, clauses, *match, *dates);
    if (!held) return std::unexpected(held.error());
    // While the dates are being read (after the store opened), the cut joins `message` instead.
    if (*held) return std::move(**held);
  }
  if (match) {
    params.emplace_back(match->expression);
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
    for (std::size_t i = newest.size(); !newest.empty(); newest.pop())
      hits[--i] = SearchHit{newest.top().id, newest.top().thread_id, newest.top().date, 0.0};
    auto scored = add_scores(conn, *match, hits);
    if (!scored) return std::unexpected(scored.error());
    if (!*scored) return std::vector<SearchHit>{};
    return hits;
  }
  if (!clauses.has_filters) return std::vector<SearchHit>{};
  if (dates && filters_by_held_facts(clauses)) {
    auto held = filtered_by_held_facts(conn, clauses, *dates);
    if (!held) return std::unexpected(held.error());
    // While the dates are being read (after the store opened), the statement below answers.
    if (*held) return std::move(**held);
  }
  if (dates && !clauses.sender_messages.empty() && clauses.frequent_senders.empty() && clauses.excluded.empty()) {
    auto held = newest_of_senders(conn, clauses, *dates);
    if (!held) return std::unexpected(held.error());
    if (*held) return std::move(**held);
  }
  const std::string sql = filter_only_sql(clauses, params);
  auto st = prepare_bound(conn, sql, params);
  if (!st) return std::unexpected(st.error());
  return read_hits(*st, true);
}

HeldReadCounts last_held_read() { return held_counts; }

Status register_newest_cut(db::Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.handle(), "vl_newest_cut", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                            newest_cut_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(conn.last_error(rc));
  return {};
}

Result<std::vector<std::pair<std::int64_t, std::int64_t>>> filter_ids(db::Connection& conn,
                                                                      const SearchClauses& clauses,
                                                                      const std::vector<std::string>& excluded,
                                                                      const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  if (ids.empty()) return out;
  std::vector<SqlValue> params = clauses.params;
  const std::string exclusion = exclusion_text(params, excluded);
  std::vector<std::int64_t> distinct = ids;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  params.emplace_back(json::ids_to_json(distinct));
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
