// Typed names and addresses resolved to contacts, and the summary of a contact list.
#include "velmorant/store/search/people.hpp"

#include <algorithm>
#include <iterator>

#include "velmorant/sanitize/names.hpp"
#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/documents/json_writer.hpp"
#include "velmorant/store/search/parse.hpp"
#include "velmorant/store/search/terms.hpp"

namespace velmorant::search::parse {
namespace {

// One statement each: a contact is found by one of three index-backed ways, read as one list of
// contact ids (a multi-index OR). The full-text index and the name keys give the contacts
// themselves. The address's way reads the addresses' trigram index for pieces of the typed text
// (containing_match), which gives every address that holds the text and maybe more without
// reading any address, and the contact's own row is then tested with the pattern: `email LIKE`
// folds ASCII letters as `lower(email)` does (both leave other letters as they are, and the typed
// text is lowered first). The index folds more letters than LIKE does, so what it gives is never
// less than what LIKE keeps. The account is written `+c.account_id`: with it indexed, SQLite
// would rather walk every contact of the account in the order of the ranking index
// (contact_rank) and test each. The pattern is written `(?3 || '')`: a LIKE whose pattern is a
// parameter itself makes SQLite prepare the statement again each time the parameter is bound (its
// plan may depend on the pattern's fixed start): a quarter of a search for a pair of rare words or
// a rare sender.
#define VL_PEOPLE_FOUND                                                                                      \
  "(c.id IN (SELECT rowid FROM contact_fts WHERE contact_fts MATCH ?1\n"                                   \
  "                   UNION SELECT contact_id FROM contact_name_key WHERE key = ?2)\n"                     \
  "              OR (c.id IN (SELECT rowid FROM contact_address_fts\n"                                       \
  "                            WHERE ?3 IS NOT NULL AND contact_address_fts MATCH ?6)\n"                  \
  "                  AND c.email LIKE (?3 || '') ESCAPE '\\'))"
#define VL_PEOPLE_ORDER                                                                                       \
  " ORDER BY (c.email LIKE 'no-reply%' OR c.email LIKE 'noreply%'\n"                                         \
  "              OR c.email LIKE 'do-not-reply%' OR c.email LIKE 'donotreply%'),\n"                          \
  "             c.sent_score DESC, coalesce(c.score, 0) DESC, c.id LIMIT ?4"
constexpr std::string_view kLookupSql =
    "SELECT c.id, c.name, c.email FROM contact c\n"
    "         WHERE +c.account_id = ?5 AND " VL_PEOPLE_FOUND VL_PEOPLE_ORDER;

constexpr std::string_view kIdsSql = "SELECT c.id FROM contact c WHERE +c.account_id = ?4 AND " VL_PEOPLE_FOUND;

// A name of several words. Each word of three characters or more gives the ids of the contacts it
// may stand for, read from the three ways alone (no contact's row): sure where the full-text index
// or the name keys give them, maybe where the address index does (its pieces are in the address;
// the pattern is then tested on the row). Those sets are met in memory, so that only the few
// contacts every word may stand for are read, where testing each candidate of one word read a
// row and sought a key per candidate: hundreds of each for a common surname in a large address
// book, nearly all of a search for a sender of one message. A word whose ids run past a few times
// the longest word's (a common prefix among thousands of contacts), every other word when the
// longest gives only a few, and a word of one or two characters (whose prefix begins many words
// and which the address never serves), is tested on the met contacts' rows instead
// (name_word_test after `kNameMet`).
constexpr std::string_view kWordIds =
    "SELECT rowid, 0 FROM contact_fts WHERE contact_fts MATCH ?1\n"
    "UNION ALL SELECT contact_id, 0 FROM contact_name_key WHERE key = ?2\n"
    "UNION ALL SELECT rowid, 1 FROM contact_address_fts WHERE ?3 IS NOT NULL AND contact_address_fts MATCH ?3\n"
    "LIMIT ?4";
// The met contacts, with the account; each word met in memory then adds its own test
// (met_word_test), and each word tested on the rows its name_word_test.
constexpr std::string_view kNameMet =
    "SELECT c.id, c.name, c.email FROM contact c\n"
    "         WHERE c.id IN (SELECT value FROM json_each(?1)) AND +c.account_id = ?5";
constexpr std::string_view kNameOrder = VL_PEOPLE_ORDER;
#undef VL_PEOPLE_ORDER
#undef VL_PEOPLE_FOUND
// How many ids another word than the longest may give before it is tested on the rows instead:
// so many times the longest word's, and never fewer than the floor. An id read costs about a
// sixth of a candidate tested on its row (a row and a key sought, 0.26 against 1.7 us at 1M).
// A longest word of no more than kFewCandidates is tested on its rows at once: reading the
// other words' ids up to the floor would cost more than testing them ("Aforesaid" beside
// "Events", whose ids run to thousands).
constexpr std::size_t kOtherWordTimes = 8;
constexpr std::size_t kOtherWordIds = 512;
constexpr std::size_t kFewCandidates = 32;

// Among the met contacts, those a word stands for: sure by its index or keys (ids bound from
// `?first`), or holding its pattern in the address (bound from `?first + 1`).
std::string met_word_test(int first) {
  const std::string s = "?" + std::to_string(first);
  const std::string c = "?" + std::to_string(first + 1);
  return "\n           AND (c.id IN (SELECT value FROM json_each(" + s + ")) OR c.email LIKE (" + c +
         " || '') ESCAPE '\\')";
}

// The test of one more word of a name, its match, key and address pattern bound from `?first`.
std::string name_word_test(int first) {
  const std::string m = "?" + std::to_string(first);
  const std::string k = "?" + std::to_string(first + 1);
  const std::string c = "?" + std::to_string(first + 2);
  return "\n           AND (c.id IN (SELECT rowid FROM contact_fts WHERE contact_fts MATCH " + m +
         ")\n                OR EXISTS (SELECT 1 FROM contact_name_key WHERE key = " + k +
         " AND contact_id = c.id)\n                OR (" + c + " IS NOT NULL AND c.email LIKE (" + c +
         " || '') ESCAPE '\\'))";
}

struct LookupParams {
  std::string match;
  std::optional<std::string> key;
  std::optional<std::string> contains;
  // Pieces of the text for the trigram index (containing_match).
  std::optional<std::string> candidates;
};

LookupParams params_of(std::string_view typed, bool allow_contains) {
  LookupParams p;
  p.match = fts_string(typed) + "*";
  p.key = names::name_keys(typed);
  if (allow_contains && code_point_count(typed) >= 3) {
    const std::string lowered = lower(typed);
    p.contains = "%" + escape_like(lowered) + "%";
    p.candidates = containing_match(lowered);
  }
  return p;
}

// The contacts one word may stand for, sorted: every one the three ways give (`any`) and those
// the full-text index or the name keys give (`sure`; the rest are the address index's, to be
// tested on the row). Nothing when more than `limit` rows are read.
struct WordIds {
  std::vector<std::int64_t> any;
  std::vector<std::int64_t> sure;
};

Result<std::optional<WordIds>> word_ids(db::Connection& conn, const LookupParams& p,
                                        std::optional<std::size_t> limit) {
  auto st = conn.prepare(kWordIds);
  if (!st) return std::unexpected(st.error());
  st->bind(1, p.match).bind(2, p.key).bind(3, p.candidates)
      .bind(4, limit ? static_cast<std::int64_t>(*limit) + 1 : std::int64_t{-1});
  WordIds out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (limit && out.any.size() == *limit) return std::optional<WordIds>{};
    const std::int64_t id = st->int64(0);
    out.any.push_back(id);
    if (st->int64(1) == 0) out.sure.push_back(id);
  }
  for (std::vector<std::int64_t>* ids : {&out.any, &out.sure}) {
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  }
  return std::optional<WordIds>{std::move(out)};
}

}  // namespace

Result<std::vector<ContactRow>> lookup_people(db::Connection& conn, std::int64_t account, std::string_view typed,
                                              bool allow_contains) {
  const LookupParams p = params_of(typed, allow_contains);
  auto st = conn.prepare(kLookupSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, p.match).bind(2, p.key).bind(3, p.contains).bind(4, std::int64_t{50}).bind(5, account).bind(6, p.candidates);
  return db::collect_contact_rows(*st);
}

Result<std::set<std::int64_t>> people_ids(db::Connection& conn, std::int64_t account, std::string_view typed) {
  const LookupParams p = params_of(typed, true);
  auto st = conn.prepare(kIdsSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, p.match).bind(2, p.key).bind(3, p.contains).bind(4, account).bind(6, p.candidates);
  auto ids = db::collect_ids(*st);
  if (!ids) return std::unexpected(ids.error());
  return std::set<std::int64_t>(ids->begin(), ids->end());
}

Result<std::vector<ContactRow>> lookup_name(db::Connection& conn, std::int64_t account,
                                            const std::vector<std::string>& words) {
  if (words.empty()) return std::vector<ContactRow>{};
  // The lead, read whole: the word of most characters, whose letters are the fewest addresses'
  // and whose prefix begins the fewest words (the first of the longest).
  std::size_t lead = 0;
  for (std::size_t i = 1; i < words.size(); ++i)
    if (code_point_count(words[i]) > code_point_count(words[lead])) lead = i;
  const LookupParams lead_params = params_of(words[lead], true);
  auto led = word_ids(conn, lead_params, std::nullopt);
  if (!led) return std::unexpected(led.error());
  std::vector<std::int64_t> met = std::move((*led)->any);

  struct MetWord {
    std::vector<std::int64_t> sure;
    std::optional<std::string> contains;
  };
  std::vector<MetWord> met_words;
  met_words.push_back({std::move((*led)->sure), lead_params.contains});
  std::vector<LookupParams> row_tested;
  const std::size_t limit = std::max(kOtherWordIds, kOtherWordTimes * met.size());
  for (std::size_t i = 0; i < words.size() && !met.empty(); ++i) {
    if (i == lead) continue;
    LookupParams other = params_of(words[i], true);
    if (code_point_count(words[i]) < 3 || met.size() <= kFewCandidates) {
      row_tested.push_back(std::move(other));
      continue;
    }
    auto ids = word_ids(conn, other, limit);
    if (!ids) return std::unexpected(ids.error());
    if (!*ids) {
      row_tested.push_back(std::move(other));
      continue;
    }
    std::vector<std::int64_t> both;
    std::set_intersection(met.begin(), met.end(), (*ids)->any.begin(), (*ids)->any.end(), std::back_inserter(both));
    met = std::move(both);
    met_words.push_back({std::move((*ids)->sure), std::move(other.contains)});
  }
  if (met.empty()) return std::vector<ContactRow>{};

  // Each met word's sure contacts among the met; a word sure of every one needs no test.
  std::erase_if(met_words, [&met](MetWord& w) {
    std::vector<std::int64_t> sure;
    std::set_intersection(w.sure.begin(), w.sure.end(), met.begin(), met.end(), std::back_inserter(sure));
    w.sure = std::move(sure);
    return w.sure.size() == met.size();
  });

  // ?1 the met contacts, ?4 how many to give, ?5 the account; the met words' tests from ?7 on,
  // then the row-tested words'.
  std::string sql(kNameMet);
  int at = 7;
  for (std::size_t i = 0; i < met_words.size(); ++i, at += 2) sql += met_word_test(at);
  for (std::size_t i = 0; i < row_tested.size(); ++i, at += 3) sql += name_word_test(at);
  sql += kNameOrder;
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, json::ids_to_json(met)).bind(4, std::int64_t{50}).bind(5, account);
  at = 7;
  for (const MetWord& w : met_words) {
    st->bind(at, json::ids_to_json(w.sure)).bind(at + 1, w.contains);
    at += 2;
  }
  for (const LookupParams& other : row_tested) {
    st->bind(at, other.match).bind(at + 1, other.key).bind(at + 2, other.contains);
    at += 3;
  }
  return db::collect_contact_rows(*st);
}

PeopleMatch summarise_people(const std::vector<ContactRow>& rows, std::optional<std::string_view> typed_word) {
  PeopleMatch out;
  std::optional<std::string> key;
  std::string wl;
  bool long_word = false;
  if (typed_word) {
    key = names::name_keys(*typed_word);
    wl = lower(*typed_word);
    long_word = code_point_count(*typed_word) > 3;
  }
  const auto add = [&](const std::string& word) {
    const std::string w = lower(word);
    if (w.starts_with(wl)) return;
    if (std::find(out.alternatives.begin(), out.alternatives.end(), w) != out.alternatives.end()) return;
    if (out.alternatives.size() < 16) out.alternatives.push_back(w);
  };
  for (const ContactRow& row : rows) {
    out.ids.push_back(row.id);
    const std::string name = row.name ? trim_white_space(*row.name) : std::string();
    out.names.push_back(name.empty() ? row.email : name);
    if (!typed_word) continue;
    const auto at = row.email.find('@');
    const std::string_view local = std::string_view(row.email).substr(0, at);
    std::string_view domain;
    if (at != std::string::npos) {
      domain = std::string_view(row.email).substr(at + 1);
      domain = domain.substr(0, domain.find('@'));
    }
    if (key) {
      if (row.name)
        for (const std::string& w : word_runs(*row.name))
          if (names::name_keys(w) == key) add(w);
      for (const std::string& w : word_runs(local))
        if (names::name_keys(w) == key) add(w);
    }
    if (long_word) {
      for (std::string_view part : {local, domain})
        for (const std::string& w : word_runs(part))
          if (lower(w).find(wl) != std::string::npos) add(w);
    }
  }
  return out;
}

void record_people_note(std::vector<PeopleNote>& people, std::string_view typed, PeopleField field,
                        const PeopleMatch& match) {
  PeopleNote note;
  note.typed = std::string(typed);
  note.field = field;
  note.count = static_cast<std::uint32_t>(match.ids.size());
  for (std::size_t i = 0; i < match.names.size() && i < 5; ++i) note.names.push_back(match.names[i]);
  people.push_back(std::move(note));
}

}  // namespace velmorant::search::parse
