// Typed names and addresses resolved to contacts, and the summary of a contact list.
#include "velmorant/store/search/people.hpp"

#include <algorithm>

#include "velmorant/sanitize/names.hpp"
#include "velmorant/sanitize/utf8.hpp"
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

// A name of several words: the candidates of one word (the lead, as above), each then tested
// against every other word by what the same three ways say of that one contact: among the
// word's matches in the full-text index (a list read once per statement), holding its name key (a
// seek of the key's row), or holding the word inside its address (the same LIKE, on the row
// itself). The other words' keys and address index are never read whole, so that a name costs
// about what its lead costs. Each other word's test (name_word_test) follows `kNameLead`.
constexpr std::string_view kNameLead =
    "SELECT c.id, c.name, c.email FROM contact c\n"
    "         WHERE +c.account_id = ?5 AND " VL_PEOPLE_FOUND;
constexpr std::string_view kNameOrder = VL_PEOPLE_ORDER;
#undef VL_PEOPLE_ORDER
#undef VL_PEOPLE_FOUND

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
  // The lead: the word of most characters, whose letters are the fewest addresses' and whose
  // prefix begins the fewest words (the first of the longest).
  std::size_t lead = 0;
  for (std::size_t i = 1; i < words.size(); ++i)
    if (code_point_count(words[i]) > code_point_count(words[lead])) lead = i;
  std::string sql(kNameLead);
  for (std::size_t i = 1; i < words.size(); ++i) sql += name_word_test(static_cast<int>(4 + 3 * i));
  sql += kNameOrder;
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  const LookupParams p = params_of(words[lead], true);
  st->bind(1, p.match).bind(2, p.key).bind(3, p.contains).bind(4, std::int64_t{50}).bind(5, account).bind(6, p.candidates);
  int at = 7;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == lead) continue;
    const LookupParams other = params_of(words[i], true);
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
