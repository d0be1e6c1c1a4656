#include "velmorant/store/reads/people_reads.hpp"

#include <sqlite3.h>

#include <set>

#include "velmorant/store/content/contact_match.hpp"
#include "velmorant/store/foundation/read_rows.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant {

namespace contacts {
std::string prefix_match_expression(std::string_view typed) {
  std::string out;
  for (std::string_view word : typed_words(typed)) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : word) {
      if (c == '"') out += '"';
      out += c;
    }
    out += "\"*";
  }
  return out;
}
}  // namespace contacts

namespace read {
Result<PersonRow> person_row_from_sql(const db::Statement& st) {
  auto id = st.get_int64(0);
  if (!id) return std::unexpected(id.error());
  auto name = st.get_opt_text(1);
  if (!name) return std::unexpected(name.error());
  auto email = st.get_text(2);
  if (!email) return std::unexpected(email.error());
  return PersonRow{*id, std::move(*name), std::move(*email)};
}

Result<VectorHitRow> vector_hit_from_sql(const db::Statement& st) {
  auto message = st.get_int64(0);
  if (!message) return std::unexpected(message.error());
  auto thread = st.get_int64(1);
  if (!thread) return std::unexpected(thread.error());
  auto distance = st.get_real(2);
  if (!distance) return std::unexpected(distance.error());
  return VectorHitRow{*message, *thread, *distance};
}
}  // namespace read

namespace db {
Result<std::vector<PersonRow>> collect_contact_rows(Statement& st) {
  return db::collect(st, read::person_row_from_sql);
}
Result<std::vector<VectorHitRow>> collect_vector_hits(Statement& st) {
  return db::collect(st, read::vector_hit_from_sql);
}
}  // namespace db

namespace {
Result<ContactMatchRow> contact_match_from_sql(const db::Statement& st) {
  auto name = st.get_opt_text(0);
  if (!name) return std::unexpected(name.error());
  auto email = st.get_text(1);
  if (!email) return std::unexpected(email.error());
  auto directory = st.get_bool(2);
  if (!directory) return std::unexpected(directory.error());
  return ContactMatchRow{std::move(*name), std::move(*email), *directory};
}
}  // namespace

namespace queries {

// What leaves a matching contact out, and the ranking, of every form of the suggestions.
#define VL_SUGGESTION_FILTER_AND_ORDER                                                            \
  "   AND c.account_id = ?4\n"                                                                  \
  "   AND lower(c.email) NOT IN (SELECT lower(value) FROM json_each(?2))\n"                     \
  "   AND c.email NOT IN (SELECT email FROM account)\n"                                         \
  " ORDER BY (c.email LIKE 'no-reply%' OR c.email LIKE 'noreply%'\n"                            \
  "           OR c.email LIKE 'do-not-reply%' OR c.email LIKE 'donotreply%'),\n"                \
  "          c.sent_score DESC, coalesce(c.score, 0) DESC, coalesce(c.last_contacted_at, 0) DESC, c.id\n" \
  " LIMIT ?3"

Result<std::vector<ContactMatchRow>> contact_suggestions(db::Connection& conn, const std::vector<std::string>& excluded,
                                                         std::string_view match, std::int64_t limit,
                                                         std::int64_t account_id) {
  constexpr std::string_view kSql =
      "SELECT c.name, c.email, c.source = 'directory'\n"
      "  FROM contact_fts f CROSS JOIN contact c ON c.id = f.rowid\n"
      " WHERE contact_fts MATCH ?1\n" VL_SUGGESTION_FILTER_AND_ORDER;
  const std::string excluded_json = json::strings_to_json(excluded);
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(match, excluded_json, limit, account_id);
  return db::collect(*st, contact_match_from_sql);
}

Result<std::optional<std::vector<ContactMatchRow>>> few_contact_suggestions(db::Connection& conn,
                                                                            const std::vector<std::string>& excluded,
                                                                            std::string_view match,
                                                                            std::int64_t limit,
                                                                            std::int64_t account_id,
                                                                            std::int64_t at_most) {
  // The matches are gathered once; when they reach `at_most` the constant condition stops the
  // ranking before it reads a contact.
  constexpr std::string_view kSql =
      "WITH m(id) AS MATERIALIZED (SELECT rowid FROM contact_fts WHERE contact_fts MATCH ?1 LIMIT ?5)\n"
      "SELECT c.name, c.email, c.source = 'directory'\n"
      "  FROM m CROSS JOIN contact c ON c.id = m.id\n"
      " WHERE (SELECT count(*) FROM m) < ?5\n" VL_SUGGESTION_FILTER_AND_ORDER;
  using Out = std::optional<std::vector<ContactMatchRow>>;
  const std::string excluded_json = json::strings_to_json(excluded);
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(match, excluded_json, limit, account_id, at_most);
  auto found = db::collect(*st, contact_match_from_sql);
  if (!found) return std::unexpected(found.error());
  if (!found->empty()) return Out{std::move(*found)};
  // Nothing came: no match of this account, or too many matches to rank.
  auto matching = contact_match_count(conn, match, at_most);
  if (!matching) return std::unexpected(matching.error());
  if (*matching >= at_most) return Out{};
  return Out{std::move(*found)};
}
#undef VL_SUGGESTION_FILTER_AND_ORDER

Result<std::int64_t> contact_match_count(db::Connection& conn, std::string_view match, std::int64_t at_most) {
  constexpr std::string_view kSql =
      "SELECT count(*) FROM (SELECT 1 FROM contact_fts WHERE contact_fts MATCH ?1 LIMIT ?2)";
  auto counted = conn.query_int64(kSql, match, at_most);
  if (!counted) return std::unexpected(counted.error());
  return counted->value_or(0);
}

}  // namespace queries

namespace {

// The ranking of contact_suggestions, read in order from the index contact_rank, a share of the
// account's contacts at a time, keeping those that match the typed text. The chosen addresses and
// the user's own are left out here, among the few contacts that match, not by the statement for
// every contact read (as contact_suggestions compares them: ASCII letters in either case are
// equal).
class RankedWalk {
 public:
  // Nothing when a typed word gives no token (the full-text ranking answers).
  static Result<std::optional<RankedWalk>> start(db::Connection& conn, std::int64_t account_id, std::string_view typed,
                                                 const std::vector<std::string>& excluded, std::int64_t limit) {
    constexpr std::string_view kSql =
        "SELECT c.name, c.email, c.source = 'directory'\n"
        "  FROM contact c\n"
        " WHERE c.account_id = ?1\n"
        " ORDER BY (c.email LIKE 'no-reply%' OR c.email LIKE 'noreply%'\n"
        "           OR c.email LIKE 'do-not-reply%' OR c.email LIKE 'donotreply%'),\n"
        "          c.sent_score DESC, coalesce(c.score, 0) DESC, coalesce(c.last_contacted_at, 0) DESC, c.id";
    constexpr std::string_view kOwnAddresses = "SELECT email FROM account";
    using Out = std::optional<RankedWalk>;
    auto matcher = contacts::PrefixMatcher::make(conn, typed);
    if (!matcher) return std::unexpected(matcher.error());
    if (!*matcher) return Out{};
    std::set<std::string> left_out;
    for (const std::string& e : excluded) left_out.insert(contacts::ascii_lower(e));
    {
      auto own = conn.prepare(kOwnAddresses);
      if (!own) return std::unexpected(own.error());
      auto emails = db::collect_texts(*own);
      if (!emails) return std::unexpected(emails.error());
      for (const std::string& e : *emails) left_out.insert(contacts::ascii_lower(e));
    }
    auto st = conn.prepare(kSql);
    if (!st) return std::unexpected(st.error());
    st->bind(1, account_id);
    return Out{RankedWalk(std::move(**matcher), std::move(left_out), std::move(*st), limit)};
  }

  // Reads up to `contacts` more; true when the suggestions are complete (`limit` of them, or
  // every contact read).
  Result<bool> walk(std::int64_t contacts) {
    sqlite3_stmt* raw = st_.handle();
    const auto text_at = [raw](int col) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
      return bytes == nullptr ? std::string_view()
                              : std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, col)));
    };
    for (std::int64_t walked = 0; !done_; ++walked) {
      if (static_cast<std::int64_t>(out_.size()) >= limit_) {
        done_ = true;
        break;
      }
      if (walked == contacts) return false;
      auto more = st_.step();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        done_ = true;
        break;
      }
      // Most contacts read match nothing typed: their text is looked at in place.
      const bool named = sqlite3_column_type(raw, 0) != SQLITE_NULL;
      if (!matcher_.may_match(named ? text_at(0) : std::string_view(), text_at(1))) continue;
      auto row = contact_match_from_sql(st_);
      if (!row) return std::unexpected(row.error());
      auto hit = matcher_.matches(row->name, row->email);
      if (!hit) return std::unexpected(hit.error());
      if (*hit && !left_out_.contains(contacts::ascii_lower(row->email))) out_.push_back(std::move(*row));
    }
    return true;
  }

  std::vector<ContactMatchRow> take() { return std::move(out_); }

 private:
  RankedWalk(contacts::PrefixMatcher matcher, std::set<std::string> left_out, db::Statement st, std::int64_t limit)
      : matcher_(std::move(matcher)), left_out_(std::move(left_out)), st_(std::move(st)), limit_(limit) {}

  contacts::PrefixMatcher matcher_;
  std::set<std::string> left_out_;
  db::Statement st_;
  std::int64_t limit_;
  bool done_ = false;
  std::vector<ContactMatchRow> out_;
};

// Past this many contacts without enough matches, few contacts match, and ranking every match
// through the full-text index costs less.
constexpr std::int64_t kWalkedAtMost = 1000;

}  // namespace

namespace queries {

Result<std::optional<std::vector<ContactMatchRow>>> ranked_contact_matches(db::Connection& conn, std::int64_t account_id,
                                                                           std::string_view typed,
                                                                           const std::vector<std::string>& excluded,
                                                                           std::int64_t limit) {
  using Out = std::optional<std::vector<ContactMatchRow>>;
  if (limit <= 0) return Out{};
  auto walk = RankedWalk::start(conn, account_id, typed, excluded, limit);
  if (!walk) return std::unexpected(walk.error());
  if (!*walk) return Out{};
  auto done = (*walk)->walk(kWalkedAtMost);
  if (!done) return std::unexpected(done.error());
  if (!*done) return Out{};
  return Out{(*walk)->take()};
}

Result<std::vector<std::string>> image_sender_rows(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kSql = "SELECT email FROM image_sender WHERE account_id = ?1 ORDER BY email COLLATE NOCASE";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id);
  return db::collect_texts(*st);
}

Result<std::optional<RemoteImagesFacts>> remote_images_facts(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql =
      "SELECT a.images,\n"
      "       EXISTS(SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id\n"
      "               WHERE mc.message_id = m.id AND c.role = 'junk'),\n"
      "       EXISTS(SELECT 1 FROM contact k JOIN image_sender s\n"
      "                ON s.account_id = m.account_id AND s.email = k.email COLLATE NOCASE\n"
      "               WHERE k.id = m.from_contact_id)\n"
      "  FROM message m JOIN account a ON a.id = m.account_id\n"
      " WHERE m.id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  return rows::next_row<RemoteImagesFacts>(*st, [](const db::Statement& s) -> Result<RemoteImagesFacts> {
    auto images = s.get_text(0);
    if (!images) return std::unexpected(images.error());
    auto junk = s.get_bool(1);
    if (!junk) return std::unexpected(junk.error());
    auto trusted = s.get_bool(2);
    if (!trusted) return std::unexpected(trusted.error());
    return RemoteImagesFacts{std::move(*images), *junk, *trusted};
  });
}

Result<Swipes> swipes_setting(db::Connection& conn, const SwipeAvailability& availability) {
  return swipes::load_swipes(conn, availability);
}

}  // namespace queries

namespace read {

Result<std::vector<ContactMatchRow>> contact_autocomplete(ReaderPool& pool, std::int64_t account_id,
                                                          std::string_view typed,
                                                          const std::vector<std::string>& excluded,
                                                          std::int64_t limit) {
  const std::string match = contacts::prefix_match_expression(typed);
  if (match.empty()) return std::vector<ContactMatchRow>{};
  // Dense matches are found among the first contacts read in ranking order. Past the first share
  // without enough, the matches are gathered through the full-text index (its prefix indexes
  // read a short typed prefix as one list) and, up to kRankedAtMost of them (of every account),
  // ranking each costs less than reading on.
  constexpr std::int64_t kFirstShare = 200;
  constexpr std::int64_t kRankedAtMost = 1500;
  return with_reader(pool, [&](db::Connection& conn) -> Result<std::vector<ContactMatchRow>> {
    const auto ranked_by_index = [&] { return queries::contact_suggestions(conn, excluded, match, limit, account_id); };
    if (limit <= 0) return ranked_by_index();
    auto walk = RankedWalk::start(conn, account_id, typed, excluded, limit);
    if (!walk) return std::unexpected(walk.error());
    if (!*walk) return ranked_by_index();
    auto done = (*walk)->walk(kFirstShare);
    if (!done) return std::unexpected(done.error());
    if (*done) return (*walk)->take();
    auto few = queries::few_contact_suggestions(conn, excluded, match, limit, account_id, kRankedAtMost);
    if (!few) return std::unexpected(few.error());
    if (*few) return std::move(**few);
    done = (*walk)->walk(kWalkedAtMost - kFirstShare);
    if (!done) return std::unexpected(done.error());
    if (*done) return (*walk)->take();
    return ranked_by_index();
  });
}

Result<std::vector<std::string>> image_senders(ReaderPool& pool, std::int64_t account_id) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::image_sender_rows(conn, account_id); });
}

ImageDecision image_decision(const RemoteImagesFacts& facts) {
  if (facts.in_junk) return ImageDecision::Never;
  if (facts.sender_trusted || facts.images == "always") return ImageDecision::Show;
  return ImageDecision::Ask;
}

Result<ImageDecision> remote_images_policy(ReaderPool& pool, std::int64_t message_id) {
  auto facts = with_reader(pool, [&](db::Connection& conn) { return queries::remote_images_facts(conn, message_id); });
  if (!facts) return std::unexpected(facts.error());
  if (!*facts) return std::unexpected(CoreError::not_found());
  return image_decision(**facts);
}

}  // namespace read
}  // namespace velmorant
