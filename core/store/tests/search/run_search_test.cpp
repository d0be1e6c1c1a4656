#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/mail_store.hpp"
#include "velmorant/store/content/index_merge.hpp"
#include "support/unit_vectors.hpp"
#include "velmorant/store/search/date_index.hpp"
#include "velmorant/store/search/parse.hpp"
#include "velmorant/store/search/run.hpp"
#include "velmorant/store/search/terms.hpp"
#include "search/run_internal.hpp"

namespace velmorant::search::run {
namespace {

using mail_testing::MailStore;
using mail_testing::unit_vector;

std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}
std::string n(std::int64_t v) { return std::to_string(v); }

struct Msg {
  std::int64_t id;
  std::int64_t thread;
  std::int64_t date;
  std::string subject;
  std::string from = "";
  std::string to = "";
  std::string body = "";
  std::int64_t account = 1;
  std::string container = "inbox";
  int is_read = 1;
  int flag = 0;
  int draft = 0;
  int body_state = 2;
  std::string sender = "";
};

// While it lives, prefixes are read as their words in stores of any size and however few rows
// their words hold (the limits of a large store otherwise).
struct SmallStoreReadsPrefixesAsWords {
  SmallStoreReadsPrefixesAsWords() { set_prefix_words_limits({0, 0, PrefixWordsLimits{}.most_lookups}); }
  ~SmallStoreReadsPrefixesAsWords() { set_prefix_words_limits({}); }
};

class SearchRun : public ::testing::Test {
 protected:
  SearchRun() {
    db_.exec("INSERT INTO account(id, provider, email, membership, capabilities) VALUES "
             "(1, 'imap', 'me@x.org', 'exclusive', '{}')");
    for (const auto& [id, role, name] : std::vector<std::tuple<int, std::string, std::string>>{
             {10, "inbox", "Inbox"}, {11, "trash", "Trash"}, {12, "junk", "Junk"}, {13, "drafts", "Drafts"},
             {14, "", "Receipts"}, {15, "archive", "Archive"}, {16, "sent", "Sent"}})
      db_.exec("INSERT INTO container(id, account_id, remote_id, role, name) VALUES (" + n(id) + ", 1, " + q(name) +
               ", " + (role.empty() ? std::string("NULL") : q(role)) + ", " + q(name) + ")");
  }

  void add(const Msg& m) { db_.exec(sql_of(m)); }
  static std::string sql_of(const Msg& m) {
    std::string sql = "INSERT OR IGNORE INTO thread(id, account_id, last_msg_at) VALUES (" + n(m.thread) + ", " +
                      n(m.account) + ", " + n(m.date) + ");";
    sql += "INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, is_read, flag_state, "
           "is_draft, body_state) VALUES (" +
           n(m.id) + ", " + n(m.account) + ", " + n(m.thread) + ", " + q("r" + n(m.id)) + ", " + n(m.date) + ", " +
           q(m.sender.empty() ? m.from : m.sender) + ", " + q(m.subject) + ", " + n(m.is_read) + ", " + n(m.flag) +
           ", " + n(m.draft) + ", " + n(m.body_state) + ");";
    sql += "INSERT INTO message_text(id, subject, from_, to_, body) VALUES (" + n(m.id) + ", " + q(m.subject) + ", " +
           q(m.from) + ", " + q(m.to) + ", " + q(m.body) + ");";
    if (!m.container.empty())
      sql += "INSERT INTO message_container(message_id, container_id) SELECT " + n(m.id) +
             ", id FROM container WHERE account_id = " + n(m.account) + " AND (role = " + q(m.container) +
             " OR name = " + q(m.container) + ");";
    return sql;
  }
  std::int64_t contact(std::int64_t id, const std::string& name, const std::string& email, double sent = 0,
                       std::optional<double> score = std::nullopt) {
    db_.exec("INSERT INTO contact(id, account_id, email, name, sent_score, score) VALUES (" + n(id) + ", 1, " +
             q(email) + ", " + (name.empty() ? std::string("NULL") : q(name)) + ", " + std::to_string(sent) + ", " +
             (score ? std::to_string(*score) : std::string("NULL")) + ")");
    return id;
  }
  void participant(std::int64_t message, std::int64_t contact, int role) {
    db_.exec("INSERT INTO message_participant(message_id, contact_id, role) VALUES (" + n(message) + ", " +
             n(contact) + ", " + n(role) + ")");
  }

  SearchQuery parsed(const std::string& text) { return parse::parse_query(text, 1'700'000'000'000, 0, {}).query; }

  SearchResults run(const SearchQuery& query, std::optional<std::vector<float>> vector = std::nullopt,
                    std::vector<std::int64_t> extra = {}) {
    auto r = read::search_messages(*db_.store().readers, 1, query, vector, 0.73F, true, extra);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : SearchResults{};
  }
  SearchResults run(const std::string& text) { return run(parsed(text)); }

  // The query plan of the statement that a search with filters and no words runs, a line a step.
  Result<std::vector<std::string>> filter_only_plan(const std::string& text) {
    std::vector<PeopleNote> people;
    return db_.read([&](db::Connection& conn) -> Result<std::vector<std::string>> {
      auto clauses = build_clauses(conn, 1, parsed(text), people);
      if (!clauses) return std::unexpected(clauses.error());
      EXPECT_TRUE(clauses->has_filters);
      std::vector<SqlValue> params = clauses->params;
      const std::string sql = filter_only_sql(*clauses, params);
      auto st = prepare_bound(conn, "EXPLAIN QUERY PLAN " + sql, params);
      if (!st) return std::unexpected(st.error());
      std::vector<std::string> lines;
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        lines.push_back(st->text(3));
      }
      return lines;
    });
  }

  // The text hits of `query` (strict, or relaxed), cut with the dates held in `dates` or, without
  // them, by a join to `message` per match; with what the held read read.
  std::pair<std::vector<SearchHit>, HeldReadCounts> text_hits_of(const SearchQuery& query, bool relaxed,
                                                                 DateIndex* dates) {
    std::vector<PeopleNote> people;
    HeldReadCounts counts;
    auto hits = db_.read([&](db::Connection& conn) -> Result<std::vector<SearchHit>> {
      auto clauses = build_clauses(conn, 1, query, people);
      if (!clauses) return std::unexpected(clauses.error());
      auto req = match_terms(conn, 1, query, *clauses, people);
      if (!req) return std::unexpected(req.error());
      auto found = text_hits(conn, *clauses, MatchTerms{*req, clauses->excluded}, relaxed, dates);
      counts = last_held_read();
      return found;
    });
    EXPECT_TRUE(hits) << hits.error().message;
    return {hits.value_or(std::vector<SearchHit>{}), counts};
  }

  // The plain statement's rows: every match (or without words, every message) that passes the
  // filters, ordered by date, then id; the first 400.
  std::vector<SearchHit> plain_hits(const SearchQuery& query, bool relaxed) {
    std::vector<PeopleNote> people;
    auto hits = db_.read([&](db::Connection& conn) -> Result<std::vector<SearchHit>> {
      auto clauses = build_clauses(conn, 1, query, people);
      if (!clauses) return std::unexpected(clauses.error());
      auto req = match_terms(conn, 1, query, *clauses, people);
      if (!req) return std::unexpected(req.error());
      auto expression = match_expression(MatchTerms{*req, clauses->excluded}, relaxed);
      std::vector<SqlValue> params = clauses->params;
      std::string from = "message m WHERE ";
      std::string exclusion;
      if (expression) {
        params.emplace_back(*expression);
        from = "message_fts JOIN message m ON m.id = message_fts.rowid WHERE message_fts MATCH ?" +
               n(static_cast<std::int64_t>(params.size())) + " AND ";
      } else {
        exclusion = exclusion_text(params, clauses->excluded);
      }
      auto st = prepare_bound(conn,
                              "SELECT m.id, m.thread_id, m.date FROM " + from + where_text(*clauses) + exclusion +
                                  " ORDER BY m.date DESC, m.id DESC LIMIT 400",
                              params);
      if (!st) return std::unexpected(st.error());
      std::vector<SearchHit> out;
      while (*st->step()) out.push_back(SearchHit{st->int64(0), st->int64(1), st->int64(2), 0.0});
      return out;
    });
    EXPECT_TRUE(hits) << hits.error().message;
    return hits.value_or(std::vector<SearchHit>{});
  }

  // The rows 1 to `count` as `n(i)`, for the statements that follow it.
  static std::string numbers(int count) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n(count) + ") ";
  }
  // Messages 1 to `count`, each its own thread: the newest `recent` stored first, then the history
  // newest first, pairs of messages sharing a date; every third unread, "budget" in each and
  // "plan" in every fourth; flagged, drafts and attachments where the SQL conditions on `i` hold.
  void add_numbered(int count, int recent, const std::string& flagged = "0", const std::string& draft = "0",
                    const std::string& attachments = "0") {
    const std::string rows = numbers(count);
    db_.exec(rows + "INSERT INTO thread(id, account_id, last_msg_at) SELECT i, 1, 0 FROM n");
    db_.exec(rows +
             "INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, is_read, flag_state, "
             "is_draft, has_attachments, body_state) SELECT i, 1, i, 'r' || i, CASE WHEN i <= " + n(recent) +
             " THEN 90000000 ELSE 50000000 END - (i / 2) * 1000, 'x', 's', CASE WHEN i % 3 = 0 THEN 0 ELSE 1 END, " +
             flagged + ", " + draft + ", " + attachments + ", 2 FROM n");
    db_.exec(rows + "INSERT INTO message_text(id, subject, from_, to_, body) "
                    "SELECT i, 's', '', '', 'budget' || CASE WHEN i % 4 = 0 THEN ' plan' ELSE '' END FROM n");
  }

  // Text hits with their scores set to 0.
  static std::vector<SearchHit> unscored(std::vector<SearchHit> hits) {
    for (SearchHit& h : hits) h.score = 0.0;
    return hits;
  }

  // Mail whose words are made of a few syllables, as a Zipf law picks them, so that short prefixes
  // begin many words of most messages: ids run against dates (a recent window stored first, then
  // the history newest first), every third unread, every 40th in Trash, Arabic words among them.
  void add_syllable_mail(int count) {
    static const char* latin[] = {"ka", "ro", "mi", "ten", "sul", "ba", "vor", "li"};
    static const char* arabic[] = {"كا", "رو", "مي", "تن"};
    std::mt19937_64 rng(11);
    std::vector<double> weights;
    for (int r = 1; r <= 400; ++r) weights.push_back(1.0 / r);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    const auto word = [&] {
      int x = pick(rng) + 1;
      const bool ar = x % 5 == 0;
      std::string w;
      do {
        w += ar ? arabic[x % 4] : latin[x % 8];
        x /= 8;
      } while (x > 0);
      return w;
    };
    const auto words = [&](int k) {
      std::string out;
      for (int i = 0; i < k; ++i) out += (i ? " " : "") + word();
      return out;
    };
    std::string sql;
    for (int i = 1; i <= count; ++i) {
      const std::int64_t date = i <= count / 5 ? 90'000'000 - i * 1000 : 50'000'000 - i * 1000;
      Msg m{i, i, date, words(3), words(1), "", words(12)};
      m.is_read = i % 3 != 0;
      if (i % 40 == 0) m.container = "trash";
      sql += sql_of(m);
    }
    db_.exec(sql);
  }

  MailStore db_;
};

TEST_F(SearchRun, DefaultClausesAndParameters) {
  std::vector<PeopleNote> people;
  auto c = db_.read([&](db::Connection& conn) { return build_clauses(conn, 1, SearchQuery{}, people); });
  ASSERT_TRUE(c);
  const std::string no_draft =
      "(m.is_draft = 0 OR EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
      "                                              WHERE mc.message_id = m.id AND k.role = 'sent'))";
  EXPECT_EQ(c->clauses, (std::vector<std::string>{
                            "+m.account_id = ?1", no_draft,
                            "NOT EXISTS (SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
                            "                             WHERE mc.message_id = m.id AND k.role IN ('trash', 'junk'))"}));
  EXPECT_EQ(c->params.size(), 1u);
  EXPECT_FALSE(c->has_filters);

  SearchQuery q;
  q.folder = ContainerRole::drafts;
  q.file_kind = FileKind::image;
  q.unread = false;
  q.flagged = true;
  q.dates = DateRange{5, 9};
  auto d = db_.read([&](db::Connection& conn) { return build_clauses(conn, 1, q, people); });
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->has_filters);
  EXPECT_EQ(std::count(d->clauses.begin(), d->clauses.end(), no_draft), 0);
  EXPECT_NE(std::find(d->clauses.begin(), d->clauses.end(), "m.is_read = 1"), d->clauses.end());
  EXPECT_NE(std::find(d->clauses.begin(), d->clauses.end(), "m.has_attachments = 1"), d->clauses.end());
  EXPECT_NE(std::find(d->clauses.begin(), d->clauses.end(), "m.date >= ?3"), d->clauses.end());
  EXPECT_NE(std::find(d->clauses.begin(), d->clauses.end(), "m.date < ?4"), d->clauses.end());
  EXPECT_EQ(d->params[1], SqlValue(std::string("drafts")));
  std::string all;
  for (const auto& s : d->clauses) all += s + "\n";
  EXPECT_NE(all.find("lower(a.filename) LIKE '%.jpg' OR lower(a.filename) LIKE '%.jpeg'"), std::string::npos);
  EXPECT_NE(all.find("lower(a.filename) LIKE '%.bmp'"), std::string::npos);
}

TEST_F(SearchRun, RecipientWithContactsAddsIdsThenToColumnText) {
  contact(1, "Dana Kerr", "dana@x.org");
  SearchQuery q;
  q.to = {"dana  kerr"};
  std::vector<PeopleNote> people;
  auto c = db_.read([&](db::Connection& conn) { return build_clauses(conn, 1, q, people); });
  ASSERT_TRUE(c);
  ASSERT_EQ(c->params.size(), 3u);
  EXPECT_EQ(c->params[1], SqlValue(std::string("[1]")));
  EXPECT_EQ(c->params[2], SqlValue(std::string("{to_} : \"dana kerr\"*")));
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0], (PeopleNote{"dana  kerr", PeopleField::to, 1, {"Dana Kerr"}}));

  SearchQuery unknown;
  unknown.from = {"sam@nowhere.example", "!!"};
  people.clear();
  auto u = db_.read([&](db::Connection& conn) { return build_clauses(conn, 1, unknown, people); });
  ASSERT_TRUE(u);
  EXPECT_EQ(u->params[1], SqlValue(std::string("{from_} : \"sam@nowhere.example\"*")));
  EXPECT_EQ(u->clauses[2], "0");
}

TEST_F(SearchRun, FtsTermsQuoteEverythingTyped) {
  using parse::fts_term;
  EXPECT_EQ(fts_term({SearchTerm::Kind::Word, " budget "}), "\"budget\"*");
  EXPECT_EQ(fts_term({SearchTerm::Kind::Phrase, "two words"}), "\"two words\"");
  EXPECT_EQ(fts_term({SearchTerm::Kind::Word, "a\"b"}), "\"a\"\"b\"*");
  EXPECT_EQ(fts_term({SearchTerm::Kind::Word, "?!"}), std::nullopt);
  EXPECT_EQ(parse::column_prefix_terms("from_", "a.b@c.org x"),
            (std::vector<std::string>{"{from_} : \"a.b@c.org\"*", "{from_} : \"x\"*"}));
  EXPECT_EQ(parse::escape_like("50%_\\"), "50\\%\\_\\\\");
  // The looser pattern for the addresses' trigram index: the text's first, middle and last three
  // characters in order (characters, not bytes), or fewer pieces for a shorter text.
  for (const auto& [text, pattern] : std::vector<std::pair<std::string, std::string>>{
           {"chen", "%chen%"}, {"smith", "%smith%"}, {"élodie", "%élo%die%"}, {"a_b%cdef", "%a_b%def%"},
           {"abcdefghi", "%abc%def%ghi%"}, {"john.smith@corp.example", "%joh%@co%ple%"}})
    EXPECT_EQ(parse::containing_pattern(text), pattern) << text;
  // The same pieces as a match of that index, each quoted: every three characters of a text of
  // five or fewer; nothing under three.
  for (const auto& [text, match] : std::vector<std::pair<std::string, std::string>>{
           {"ab", ""}, {"chen", "\"che\" AND \"hen\""}, {"smith", "\"smi\" AND \"mit\" AND \"ith\""},
           {"élodie", "\"élo\" AND \"die\""}, {"a_b%cdef", "\"a_b\" AND \"def\""},
           {"abcdefghi", "\"abc\" AND \"def\" AND \"ghi\""}, {"a\"bc", "\"a\"\"b\" AND \"\"\"bc\""},
           {"john.smith@corp.example", "\"joh\" AND \"@co\" AND \"ple\""}})
    EXPECT_EQ(parse::containing_match(text), match) << text;
  MatchTerms t{{"\"a\"*", "\"b\"*"}, {"\"c\""}};
  EXPECT_EQ(match_expression(t, false), "(\"a\"* AND \"b\"*) NOT (\"c\")");
  EXPECT_EQ(match_expression(t, true), "(\"a\"* OR \"b\"*) NOT (\"c\")");
}

TEST_F(SearchRun, HostileWordsFindExactlyWhatTheySpell) {
  const std::vector<std::string> hostile = {"\"",     "*",      "NEAR(",  "{body}:", "AND",   "NOT", "%",
                                            "_",      "\\",     "OR",     "(x",      "x)",    "a:b", "^start",
                                            "\"a\" OR", "-", std::string("nul\0byte", 8), "body:secret"};
  add({1, 1, 100, "plain", "", "", "secret NEAR and words"});
  add({2, 2, 200, "other", "", "", "100% sure_of \\ it"});
  for (const std::string& word : hostile) {
    for (SearchTerm::Kind kind : {SearchTerm::Kind::Word, SearchTerm::Kind::Phrase}) {
      SearchQuery q;
      q.words = {{kind, word}};
      auto r = read::search_messages(*db_.store().readers, 1, q, std::nullopt, 0.73F, true, {});
      ASSERT_TRUE(r) << word << ": " << r.error().message;
    }
  }
  // What a word spells is what is found.
  EXPECT_EQ(run(parsed("NEAR")).threads, std::vector<std::int64_t>{1});
  EXPECT_EQ(run(parsed("AND")).threads, std::vector<std::int64_t>{1});
  EXPECT_TRUE(run(parsed("NOT")).threads.empty());
  EXPECT_TRUE(run(parsed("{body}:secret")).threads.empty());
  EXPECT_EQ(run(parsed("100%")).threads, std::vector<std::int64_t>{2});
  EXPECT_TRUE(run(parsed("x*")).threads.empty());
}

TEST_F(SearchRun, TextHitsKeepTheNewestByDateNotByStorageOrder) {
  // Ids run against dates: the history was stored after the recent window, newest first.
  std::vector<Msg> msgs;
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t date = 1'000'000 + (i < 200 ? 10'000'000 - i : 5'000'000 - i);
    msgs.push_back({i + 1, i + 1, date, "budget " + n(i), "", "", "budget text"});
  }
  std::string sql;
  for (const Msg& m : msgs) sql += sql_of(m);
  db_.exec(sql);
  std::vector<PeopleNote> people;
  auto hits = db_.read([&](db::Connection& conn) -> Result<std::vector<SearchHit>> {
    auto c = build_clauses(conn, 1, parsed("budget"), people);
    if (!c) return std::unexpected(c.error());
    auto req = match_terms(conn, 1, parsed("budget"), *c, people);
    if (!req) return std::unexpected(req.error());
    return text_hits(conn, *c, MatchTerms{*req, c->excluded}, false);
  });
  ASSERT_TRUE(hits) << hits.error().message;
  // The same rows as the plain statement ordered by date.
  const auto plain = db_.rows_of(
      "SELECT m.id FROM message_fts JOIN message m ON m.id = message_fts.rowid "
      "WHERE message_fts MATCH '\"budget\"*' AND m.account_id = 1 ORDER BY m.date DESC, m.id DESC LIMIT 400");
  ASSERT_EQ(hits->size(), 400u);
  for (std::size_t i = 0; i < 400; ++i) EXPECT_EQ(n((*hits)[i].id), plain[i]);
  EXPECT_LT((*hits)[0].score, 0.0);
}

TEST_F(SearchRun, HeldDatesGiveThePlainStatementsRowsThroughWrites) {
  // Ids run against dates; some matches sit in Trash or Junk, are drafts or belong to another
  // account, so the cut must look past them.
  db_.exec("INSERT INTO account(id, provider, email, membership, capabilities) VALUES "
           "(2, 'imap', 'other@x.org', 'exclusive', '{}');"
           "INSERT INTO container(id, account_id, remote_id, role, name) VALUES (20, 2, 'INBOX', 'inbox', 'Inbox')");
  std::string sql;
  for (int i = 0; i < 1500; ++i) {
    const std::int64_t date = 1'000'000 + (i < 300 ? 10'000'000 - i : 5'000'000 - i);
    Msg m{i + 1, i + 1, date, "budget " + n(i), "", "", i % 2 ? "budget plan" : "budget"};
    if (i % 7 == 0) m.container = "trash";
    if (i % 11 == 0) m.draft = 1;
    if (i % 13 == 0) m.account = 2;
    if (i % 13 == 0) m.container = "Inbox";
    sql += sql_of(m);
  }
  db_.exec(sql);
  DateIndex& dates = *db_.store().readers->dates;
  struct Case {
    std::string text;
    bool relaxed;
    std::optional<DateRange> window = std::nullopt;
    SearchQuery query() const {
      SearchQuery q = parse::parse_query(text, 1'700'000'000'000, 0, {}).query;
      if (window) q.dates = window;
      return q;
    }
  };
  const std::vector<Case> cases = {{"budget", false},
                                   {"budget plan", false},
                                   {"plan", false},
                                   {"budget nothing", true},
                                   {"budget in:trash", false},
                                   {"budget", false, DateRange{5'999'000, 10'999'000}},
                                   {"-plan budget", false}};
  const auto check = [&](const std::string& when) {
    for (const Case& c : cases) {
      const std::vector<SearchHit> plain = plain_hits(c.query(), c.relaxed);
      // By the join per match, with scores; then the same rows with the same scores from the
      // held dates.
      const auto joined = text_hits_of(c.query(), c.relaxed, nullptr).first;
      EXPECT_EQ(unscored(joined), plain) << when << ": " << c.text;
      EXPECT_EQ(text_hits_of(c.query(), c.relaxed, &dates).first, joined) << when << ": " << c.text << " (held dates)";
    }
  };
  check("first search");
  EXPECT_EQ(dates.size(1), 1500u - 1500u / 13 - 1);
  // Through the writer: a newer match, a date moved into the newest, a deleted message, a message
  // moved to another account, one taken out of Trash.
  db_.exec(sql_of({5000, 5000, 90'000'000, "budget newest", "", "", "x"}));
  db_.exec("UPDATE message SET date = 80000000 WHERE id = 1400");
  db_.exec("DELETE FROM message_container WHERE message_id = 2; DELETE FROM message_text WHERE id = 2;"
           "DELETE FROM message WHERE id = 2");
  db_.exec("UPDATE message SET account_id = 2 WHERE id = 3");
  db_.exec("DELETE FROM message_container WHERE message_id = 8");
  check("after writes");
  EXPECT_EQ(dates.size(1), 1500u - 1500u / 13 - 1 + 1 - 1 - 1);
  // A write rolled back leaves nothing behind.
  auto failed = db_.write([](WriteTx& tx) -> Status {
    if (auto st = tx.conn.exec("UPDATE message SET date = 99999999 WHERE id = 1300"); !st) return st;
    return std::unexpected(CoreError::store("refused"));
  });
  EXPECT_FALSE(failed);
  check("after a rollback");
  // More messages than a commit names at once read every account again.
  dates.note_all_changed();
  check("after a bulk change");
}

// A word in most of the mail is cut to its newest matches without reading every one: the read in
// id order stops once no message still ahead can be newer than the newest 500 it keeps, and reads
// again, keeping more, when too few of those pass the filters. Either way the rows are the plain
// statement's and the scores those of the cut by a join per match.
TEST_F(SearchRun, ACommonWordReadsOnlyItsNewestMatches) {
  // 6,000 messages: a recent window of 1,000 stored first, then the history newest first; pairs of
  // messages share a date. Every fourth says "plan", every third is unread and in Receipts besides,
  // every 50th in Trash.
  const std::string rows = numbers(6000);
  add_numbered(6000, 1000);
  db_.exec(rows + "INSERT INTO message_container(message_id, container_id) "
                  "SELECT i, CASE WHEN i % 50 = 0 THEN 11 ELSE 10 END FROM n");
  db_.exec(rows + "INSERT INTO message_container(message_id, container_id) SELECT i, 14 FROM n WHERE i % 3 = 0");
  DateIndex& dates = *db_.store().readers->dates;
  struct Case {
    std::string text;
    bool relaxed;
    std::size_t reads;     // reads of the matches with the dates held
    std::size_t at_most;   // rows they read at most
    std::optional<DateRange> window = std::nullopt;
  };
  const auto check = [&](const std::vector<Case>& cases, const std::string& when) {
    for (const Case& c : cases) {
      SCOPED_TRACE(when + ": " + c.text);
      SearchQuery query = parsed(c.text);
      if (c.window) query.dates = c.window;
      const auto joined = text_hits_of(query, c.relaxed, nullptr).first;
      ASSERT_FALSE(joined.empty());
      EXPECT_EQ(unscored(joined), plain_hits(query, c.relaxed));
      const auto [held, counts] = text_hits_of(query, c.relaxed, &dates);
      EXPECT_EQ(held, joined);
      EXPECT_EQ(counts.reads, c.reads);
      EXPECT_LE(counts.rows, c.at_most);
    }
  };
  check({{"budget", false, 1, 1000},
         {"plan", false, 1, 2400},
         {"budget plan", false, 1, 2400},
         {"-plan budget", false, 1, 1400},
         {"budget nothing", true, 1, 1000},
         // The unread mark is held beside the date: the one read keeps the newest 500 unread.
         {"budget is:unread", false, 1, 2000},
         // A third pass a filter the held facts do not answer: a second read keeps enough.
         {"budget in:Receipts", false, 2, 1000 + 6000},
         // Next to none pass: the second read takes every match.
         {"budget in:trash", false, 2, 1000 + 6000},
         // The window's newest matches lie deep in the history: what is stored before them is read.
         {"budget", false, 1, 4000, DateRange{47'500'000, 48'500'000}}},
        "stored newest first");

  // 800 newer messages stored last, as mail that came after the first sync: read from the end.
  const std::string later = "WITH RECURSIVE n(i) AS (SELECT 6001 UNION ALL SELECT i + 1 FROM n WHERE i < 6800) ";
  db_.exec(later + "INSERT INTO thread(id, account_id, last_msg_at) SELECT i, 1, 0 FROM n");
  db_.exec(later +
           "INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, is_read, flag_state, "
           "is_draft, body_state) SELECT i, 1, i, 'r' || i, 95000000 + i * 1000, 'x', 's', 1, 0, 0, 2 FROM n");
  db_.exec(later + "INSERT INTO message_text(id, subject, from_, to_, body) SELECT i, 's', '', '', 'budget' FROM n");
  db_.exec(later + "INSERT INTO message_container(message_id, container_id) SELECT i, 10 FROM n");
  check({{"budget", false, 1, 1100}, {"budget plan", false, 1, 6800}}, "newer mail stored last");

  // Every block's bound holds its messages' dates, through a removal and a message stored below
  // the lowest id.
  db_.exec("DELETE FROM message_container WHERE message_id = 6800; DELETE FROM message_text WHERE id = 6800;"
           "DELETE FROM message WHERE id = 6800");
  db_.exec(sql_of({-5, -5, 99'000'000, "budget early", "", "", "budget"}));
  check({{"budget", false, 1, 1100}}, "after writes");
  auto bounds_hold = db_.read([&](db::Connection& conn) {
    return dates.with_account(conn, 1, [](const AccountDates& held) {
      const std::vector<std::int64_t>& bounds = held.block_bounds();
      bool ok = bounds.size() == (held.table().size() + AccountDates::kBlock - 1) / AccountDates::kBlock;
      for (std::int64_t id = held.first(); id < held.first() + static_cast<std::int64_t>(held.table().size()); ++id)
        if (const auto d = held.date(id)) ok = ok && *d <= bounds[static_cast<std::size_t>(id - held.first()) / AccountDates::kBlock];
      return ok;
    });
  });
  ASSERT_TRUE(bounds_hold);
  ASSERT_TRUE(*bounds_hold);
  EXPECT_TRUE(**bounds_hold);
}

// Two- and three-letter prefixes have lists of their own in the index. Every search finds what it
// found while such a prefix was merged from the lists of the words it begins: the same hits with
// the same scores, by the held dates and by a join per match, and the same threads.
TEST_F(SearchRun, ShortPrefixesFindWhatMergingTheirWordsFound) {
  add_syllable_mail(3000);
  DateIndex& dates = *db_.store().readers->dates;
  // Prefixes of each length, both scripts, phrases, columns, exclusions, filters and the relaxed
  // fallback.
  const std::vector<std::pair<std::string, bool>> queries = {
      {"ka", false},         {"ro", false},        {"te", false},          {"ten", false},
      {"kar", false},        {"karo", false},      {"k", false},           {"ka ro", false},
      {"ka -ro", false},     {"-ka mi", false},    {"subject:ka", false},  {"\"ka ro\"", false},
      {"ka is:unread", false}, {"ka in:trash", false}, {"from:ka", false}, {"mi after:1970/01/01", false},
      {"كا", false},         {"كارو", false},      {"ka zzz", true},       {"li vor", true}};
  struct Found {
    std::vector<SearchHit> held;
    std::vector<SearchHit> joined;
    SearchResults results;
  };
  const auto search_all = [&] {
    std::vector<Found> out;
    for (const auto& [text, relaxed] : queries)
      out.push_back({text_hits_of(parsed(text), relaxed, &dates).first,
                     text_hits_of(parsed(text), relaxed, nullptr).first, run(text)});
    return out;
  };
  const std::vector<Found> now = search_all();
  EXPECT_NE(db_.rows_of("SELECT sql FROM sqlite_schema WHERE name = 'message_fts'")[0].find("prefix='2 3'"),
            std::string::npos);
  // The index as it was before two-letter prefixes had lists, built from the same text.
  db_.exec("DROP TABLE message_fts;"
           "CREATE VIRTUAL TABLE message_fts USING fts5(subject, from_, to_, body, content='message_text', "
           "content_rowid='id', tokenize='vl_norm remove_diacritics 2', detail=full, prefix='3');"
           "INSERT INTO message_fts(message_fts) VALUES ('rebuild');"
           "INSERT INTO message_fts(message_fts, rank) VALUES ('automerge', 0);");
  const std::vector<Found> merged = search_all();
  ASSERT_EQ(now.size(), merged.size());
  std::size_t found = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    SCOPED_TRACE(queries[i].first);
    EXPECT_EQ(now[i].held, merged[i].held);
    EXPECT_EQ(now[i].joined, merged[i].joined);
    EXPECT_EQ(now[i].held, now[i].joined);
    EXPECT_EQ(now[i].results, merged[i].results);
    found += !now[i].held.empty();
  }
  // Nearly every query finds something, and the common ones the full 400.
  EXPECT_GE(found, queries.size() - 2);
  EXPECT_EQ(now[0].held.size(), kTextHitLimit);
}

// A two- or three-letter prefix of words in most of the mail is read from its own list a match at
// a time, as a word is: the read of its first 500 matches in id order, as the search reads them,
// asks for a small share of the pages that reading all its matches does. Merged from the lists of
// every word it begins, all of those were read before the first match came out.
TEST_F(SearchRun, AShortPrefixOfCommonWordsReadsOnlyItsFirstMatches) {
  add_syllable_mail(12000);
  // Pages the reader asks for while the statement runs, with the file read through the page cache.
  const auto pages = [&](const std::string& sql, const std::string& match) {
    auto counted = db_.read([&](db::Connection& conn) -> Result<std::pair<int, std::int64_t>> {
      auto mapped = conn.query_int64("PRAGMA mmap_size");
      if (!mapped) return std::unexpected(mapped.error());
      if (auto st = conn.exec("PRAGMA mmap_size = 0"); !st) return std::unexpected(st.error());
      int current = 0;
      int highest = 0;
      sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_HIT, &current, &highest, 1);
      sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
      auto rows = conn.query_int64(sql, match);
      int hits = 0;
      int misses = 0;
      sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
      sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
      if (auto st = conn.exec("PRAGMA mmap_size = " + n(mapped->value_or(0))); !st) return std::unexpected(st.error());
      if (!rows) return std::unexpected(rows.error());
      return std::pair{hits + misses, rows->value_or(0)};
    });
    EXPECT_TRUE(counted) << counted.error().message;
    return counted.value_or(std::pair{0, std::int64_t{0}});
  };
  constexpr std::string_view kFirst =
      "SELECT count(*) FROM (SELECT rowid FROM message_fts WHERE message_fts MATCH ?1 ORDER BY rowid LIMIT 500)";
  constexpr std::string_view kEvery = "SELECT count(*) FROM message_fts WHERE message_fts MATCH ?1";
  // What any statement on the index asks for, beside its matches' lists.
  const auto [none, nothing] = pages(std::string(kFirst), "\"zzzz\"*");
  ASSERT_EQ(nothing, 0);
  for (const std::string text : {"ka", "ro", "ten", "كا"}) {
    SCOPED_TRACE(text);
    const std::string match = parse::fts_string(text) + "*";
    const auto [with_first, read] = pages(std::string(kFirst), match);
    const auto [with_every, matches] = pages(std::string(kEvery), match);
    const int first = with_first - none;
    const int every = with_every - none;
    EXPECT_EQ(read, 500);
    EXPECT_GT(matches, 12000 / 4);
    EXPECT_LT(first * 4, every) << first << " pages against " << every;
  }
}

// A typed word of four letters or more, a prefix the index keeps no list of, is read as the OR of
// the words it begins: every search finds what reading it as a prefix finds, the same rows by the
// held dates and by a join per match, each scored as the prefix scores it (vl_relevance over the
// match as written), also beside other words, exclusions, filters, a person's address word and
// the relaxed fallback.
TEST_F(SearchRun, LongPrefixesFindWhatMergingTheirWordsFound) {
  add_syllable_mail(3000);
  // A store this small merges its prefixes: every prefix that may be read as its words is.
  const SmallStoreReadsPrefixesAsWords small;
  // A contact whose address holds "kami" inside a word, and mail from that word: "kami" then also
  // asks for it, a second phrase beside the prefix.
  contact(900, "Bo Xkami", "xkami@ex.org", 2.0);
  for (int i = 0; i < 30; ++i) add({5000 + i, 5000 + i, 60'000'000 + i * 1000, "note", "xkami", "", "tenli"});
  DateIndex& dates = *db_.store().readers->dates;
  struct Case {
    std::string text;
    bool relaxed;
    bool spelled;  // whether the match reads some prefix as its words
  };
  const std::vector<Case> cases = {
      {"karo", false, true},          {"Karo", false, true},          {"kami", false, true},
      {"tenro", false, true},         {"sulten", false, true},        {"karo mimi", false, true},
      {"karo -romi", false, true},    {"-karo mi", false, false},      {"karo is:unread", false, true},
      {"karo in:trash", false, true}, {"ka karo", false, true},       {"karo zzzz", true, true},
      {"karo كا", false, true},       {"kamiro ten", false, true},    {"karoz", false, true},
      {"subject:karo", false, false}, {"\"karo romi\"", false, false}, {"كارو", false, false},
      // A word of marks only, which the index keeps no token of: still a phrase of the match.
      {"karo \u064b\u064c", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SearchQuery query = parsed(c.text);
    const auto held = text_hits_of(query, c.relaxed, &dates).first;
    const auto joined = text_hits_of(query, c.relaxed, nullptr).first;
    EXPECT_EQ(held, joined);
    EXPECT_EQ(unscored(held), plain_hits(query, c.relaxed));
    // The scores of the match as written, for every row it matches.
    auto written = db_.read([&](db::Connection& conn) -> Result<std::pair<bool, std::map<std::int64_t, double>>> {
      std::vector<PeopleNote> people;
      auto clauses = build_clauses(conn, 1, query, people);
      if (!clauses) return std::unexpected(clauses.error());
      auto req = match_terms(conn, 1, query, *clauses, people);
      if (!req) return std::unexpected(req.error());
      const auto expression = match_expression(MatchTerms{*req, clauses->excluded}, c.relaxed);
      if (!expression) return std::unexpected(CoreError::store("no match"));
      auto spelled = text_match(conn, *expression);
      if (!spelled) return std::unexpected(spelled.error());
      auto st = conn.prepare(
          "SELECT rowid, vl_relevance(message_fts, 10.0, 5.0, 3.0, 1.0) FROM message_fts WHERE message_fts MATCH ?1");
      if (!st) return std::unexpected(st.error());
      st->bind(1, *expression);
      std::map<std::int64_t, double> scores;
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        scores.emplace(st->int64(0), st->real(1));
      }
      return std::pair{spelled->as_written.has_value(), scores};
    });
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->first, c.spelled);
    for (const SearchHit& h : held) {
      const auto found = written->second.find(h.id);
      ASSERT_NE(found, written->second.end()) << h.id;
      EXPECT_EQ(h.score, found->second) << h.id;
    }
  }
  // The person's word is found beside the prefix, and a word matching nothing finds nothing.
  EXPECT_NE(std::find_if(text_hits_of(parsed("kami"), false, &dates).first.begin(),
                         text_hits_of(parsed("kami"), false, &dates).first.end(),
                         [](const SearchHit& h) { return h.id >= 5000; }),
            text_hits_of(parsed("kami"), false, &dates).first.end());
  EXPECT_TRUE(text_hits_of(parsed("karoz"), false, &dates).first.empty());
}

// A typed word of four letters or more that begins words in most of the mail is read from those
// words' lists a match at a time, as a word is: its match is the OR of the words it begins, and
// the prefix's rows are counted (for the relevance) only beside another phrase. While the index
// is in many segments, where the OR would look each word up in each of them, the prefix is read
// as written; once merged, as its words again.
TEST_F(SearchRun, ALongPrefixOfCommonWordsIsReadAsItsWords) {
  add_syllable_mail(3000);
  // A store of a few thousand messages, or words holding too few rows for their look-ups, merge.
  const auto as_read = [&](const PrefixWordsLimits& limits) {
    set_prefix_words_limits(limits);
    auto spelled = db_.read([](db::Connection& conn) { return text_match(conn, "\"karo\"*"); });
    set_prefix_words_limits({});
    EXPECT_TRUE(spelled) << spelled.error().message;
    return spelled ? spelled->expression : std::string();
  };
  EXPECT_EQ(as_read({}), "\"karo\"*");
  EXPECT_EQ(as_read({0, 1'000'000, 256}), "\"karo\"*");
  EXPECT_NE(as_read({0, 0, 256}), "\"karo\"*");
  const SmallStoreReadsPrefixesAsWords small;
  // One job a hundred messages, a segment of the index each, with 20 more words that "karo"
  // begins: more than a prefix of the index in that many segments is read as.
  for (int job = 0; job < 30; ++job) {
    std::string sql;
    for (int i = 0; i < 100; ++i) {
      const int id = 10000 + job * 100 + i;
      sql += sql_of({id, id, 40'000'000 - id, "karo", "", "", "karo" + n(i % 20 + 1) + " sul"});
    }
    db_.exec(sql);
  }
  struct Case {
    std::string match;
    std::string spelled;  // the match as the index reads it; empty: as written
    std::string as_written;  // the phrases as written, for the relevance
  };
  std::set<std::string> karo_words = {"karoba", "karomi", "karoro", "karosul", "karovor"};
  for (int i = 1; i <= 20; ++i) karo_words.insert("karo" + n(i));
  std::string karo = "(\"karo\"";
  for (const std::string& w : karo_words) karo += " OR \"" + w + "\"";
  karo += ")";
  const std::vector<Case> cases = {
      {"\"karo\"*", karo, "26"},
      {"\"Karo\"*", karo, "26"},
      {"\"karo\"* AND \"ten\"*", karo + " AND \"ten\"*", "26:"},
      {"(\"kami\"* OR {from_ to_} : (\"xkami\"))",
       "((\"kami\" OR \"kamiba\" OR \"kamimi\" OR \"kamisul\" OR \"kamiten\") OR {from_ to_} : (\"xkami\"))", "5:"},
      {"(\"karo\"*) NOT (\"romi\")", "(" + karo + ") NOT (\"romi\")", "26:"},
      {"\"karoz\"*", "(\"karoz\")", "1"},
      {"{subject} : \"karo\"*", "", ""},
      {"\"ten\"*", "", ""},
      {"\"كارو\"*", "", ""},
      {"\"karo romi\"*", "", ""}};
  const auto check = [&](bool merged) {
    auto checked = db_.read([&](db::Connection& conn) -> Status {
      for (const Case& c : cases) {
        SCOPED_TRACE(c.match + (merged ? " (merged)" : " (in segments)"));
        auto spelled = text_match(conn, c.match);
        if (!spelled) return std::unexpected(spelled.error());
        // In segments, "kami" and its four words still fit, and "karoz", which begins none.
        if (!merged && (c.match.find("kami") != std::string::npos || c.match.find("karoz") != std::string::npos)) {
          EXPECT_EQ(spelled->expression, c.spelled);
          continue;
        }
        if (!merged || c.spelled.empty()) {
          EXPECT_EQ(spelled->expression, c.match);
          EXPECT_FALSE(spelled->as_written);
          continue;
        }
        EXPECT_EQ(spelled->expression, c.spelled);
        EXPECT_EQ(spelled->as_written.value_or("").substr(0, c.as_written.size()), c.as_written);
        // Beside another phrase, the prefix's rows as the index counts them.
        if (c.as_written.back() == ':') {
          const std::string word = c.match.substr(c.match.find('"'), c.match.find('*') - c.match.find('"') + 1);
          auto rows = conn.query_int64("SELECT count(*) FROM message_fts WHERE message_fts MATCH ?1", word);
          if (!rows) return std::unexpected(rows.error());
          const std::string& got = *spelled->as_written;
          EXPECT_EQ(got.substr(c.as_written.size(), got.find(' ') - c.as_written.size()),
                    std::to_string(rows->value_or(0)));
        }
      }
      return {};
    });
    EXPECT_TRUE(checked) << checked.error().message;
  };
  auto segments = db_.read([](db::Connection& conn) { return index_merge::levels(conn); });
  ASSERT_TRUE(segments);
  EXPECT_GE(std::accumulate(segments->begin(), segments->end(), 0), 20);
  EXPECT_LE(std::accumulate(segments->begin(), segments->end(), 0), 40);
  check(false);
  db_.exec("INSERT INTO message_fts(message_fts) VALUES ('optimize')");
  check(true);
}

// The filters a message's held facts answer (read, draft, attachments, flag, Inbox, Sent, Trash or
// Junk)
// are tested beside its date instead of in its row: with words, only the newest matches that pass
// are read from `message` (for their threads); without words, the newest 400 that pass come from
// the held table. Either way the rows are the SQL filter's, also right after writes that change
// the facts: marks, a move, a folder losing its role, a deletion, a new message, a rollback.
TEST_F(SearchRun, HeldFactsGiveTheFiltersRowsThroughWrites) {
  // 3,000 messages (add_numbered): a recent window of 600, then the history; flagged, drafts and
  // attachments spread by id.
  const std::string rows = numbers(3000);
  add_numbered(3000, 600, "i % 7 = 0", "i % 11 = 0", "i % 20 = 0");
  // Trash every 50th, Junk every 61st, Archive every 5th, the Inbox otherwise; Receipts (a folder
  // without a role) every 9th and Trash every 97th besides.
  db_.exec(rows + "INSERT INTO message_container(message_id, container_id) SELECT i, CASE WHEN i % 50 = 0 THEN 11 "
                  "WHEN i % 61 = 0 THEN 12 WHEN i % 5 = 0 THEN 15 ELSE 10 END FROM n");
  db_.exec(rows + "INSERT INTO message_container(message_id, container_id) SELECT i, 14 FROM n WHERE i % 9 = 0");
  db_.exec(rows + "INSERT OR IGNORE INTO message_container(message_id, container_id) SELECT i, 11 FROM n "
                  "WHERE i % 97 = 0");
  // Sent every 13th besides (a label beside its other folder, as the providers' own Sent can be).
  db_.exec(rows + "INSERT INTO message_container(message_id, container_id) SELECT i, 16 FROM n WHERE i % 13 = 0");
  DateIndex& dates = *db_.store().readers->dates;

  struct Case {
    std::string text;
    // Whether the held facts decide every filter: then at most `kept` messages are read from
    // `message`, 500 with words (the newest matches kept), 400 without.
    bool decided;
    std::optional<DateRange> window = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"budget has:attachment", true},
      {"budget is:unread", true},
      {"budget is:read in:inbox", true},
      {"plan has:attachment is:unread", true},
      {"budget is:starred", true},
      {"-plan budget has:attachment", true},
      {"budget has:attachment", true, DateRange{40'000'000, 49'000'000}},
      {"budget in:sent", true},
      {"budget in:sent is:unread", true},
      {"budget in:Receipts", false},
      {"budget in:drafts", false},
      {"budget in:trash is:unread", false},
      {"has:attachment", true},
      {"has:attachment is:unread", true},
      {"in:inbox is:unread", true},
      {"is:starred", true, DateRange{44'000'000, 48'000'000}},
      {"has:attachment in:inbox", true, DateRange{100'000'000, 200'000'000}},
      {"is:unread in:Receipts", false},
      {"in:sent", true},
      {"in:sent has:attachment", true, DateRange{40'000'000, 90'000'000}},
      {"-plan has:attachment", false},
      {"in:junk", false},
  };
  const auto check = [&](const std::string& when) {
    for (const Case& c : cases) {
      SCOPED_TRACE(when + ": " + c.text);
      SearchQuery query = parsed(c.text);
      if (c.window) query.dates = c.window;
      const bool words = std::any_of(query.words.begin(), query.words.end(),
                                     [](const SearchTerm& t) { return t.kind != SearchTerm::Kind::Exclude; });
      const auto [held, counts] = text_hits_of(query, false, &dates);
      if (words) {
        const auto joined = text_hits_of(query, false, nullptr).first;
        EXPECT_EQ(unscored(joined), plain_hits(query, false));
        EXPECT_EQ(held, joined);
      } else {
        EXPECT_EQ(held, plain_hits(query, false));
      }
      if (c.decided) {
        EXPECT_LE(counts.looked_up, words ? 500u : 400u);
      }
    }
  };
  check("first search");
  // The cases find something, some more than 400 and some fewer.
  EXPECT_EQ(plain_hits(parsed("in:inbox is:unread"), false).size(), 400u);
  const std::size_t rare = plain_hits(parsed("plan has:attachment is:unread"), false).size();
  EXPECT_GT(rare, 20u);
  EXPECT_LT(rare, 50u);
  EXPECT_TRUE(plain_hits(parsed("has:attachment in:inbox"), false).empty());

  // Through the writer: marks changed on the newest messages, one moved from the Inbox to Trash
  // and one out of Trash, one put in Sent and one taken out, Junk losing its role, a deletion, a new message with an attachment, a
  // draft sent.
  db_.exec("UPDATE message SET has_attachments = 1 WHERE id IN (3, 4, 5, 1201)");
  db_.exec("UPDATE message SET is_read = 1 - is_read WHERE id IN (6, 9, 10, 12)");
  db_.exec("UPDATE message SET flag_state = 1 WHERE id IN (601, 602)");
  db_.exec("UPDATE message_container SET container_id = 11 WHERE message_id = 1 AND container_id = 10");
  db_.exec("INSERT INTO message_container(message_id, container_id) VALUES (2, 16);"
           "DELETE FROM message_container WHERE message_id = 13 AND container_id = 16");
  db_.exec("DELETE FROM message_container WHERE message_id = 100 AND container_id = 11");
  db_.exec("UPDATE container SET role = NULL WHERE id = 12");
  db_.exec("DELETE FROM message_container WHERE message_id = 40; DELETE FROM message_text WHERE id = 40;"
           "DELETE FROM message WHERE id = 40");
  db_.exec(sql_of({5000, 5000, 95'000'000, "budget newest", "", "", "budget plan"}));
  db_.exec("UPDATE message SET has_attachments = 1, is_read = 0 WHERE id = 5000");
  db_.exec("UPDATE message SET is_draft = 0 WHERE id IN (11, 22)");
  check("after writes");
  // A write rolled back leaves nothing behind.
  auto failed = db_.write([](WriteTx& tx) -> Status {
    if (auto st = tx.conn.exec("UPDATE message SET has_attachments = 0, is_read = 1"); !st) return st;
    return std::unexpected(CoreError::store("refused"));
  });
  EXPECT_FALSE(failed);
  check("after a rollback");
  // The folder's role back, and a bulk change: every account read again, the facts with it.
  db_.exec("UPDATE container SET role = 'junk' WHERE id = 12");
  dates.note_all_changed();
  check("after a bulk change");
}

// Each bit of a message's held facts is the condition its `fact::` constant names, read with the
// account's whole table and read again for one message after a commit: the two reads and the
// constants cannot drift apart.
TEST_F(SearchRun, HeldFactsAreTheirConditionsBitByBit) {
  using namespace fact;
  struct Case {
    const char* name;
    std::string row;  // what differs from an unread draft without attachments or flag
    std::vector<int> folders;  // 10 Inbox, 11 Trash, 12 Junk, 13 Drafts, 14 Receipts (no role), 15 Archive, 16 Sent
    std::uint8_t facts;
  };
  const std::vector<Case> cases = {
      {"unread draft in no folder", "", {}, kUnread},
      {"read", "is_read = 1", {}, kRead},
      {"a read mark neither 0 nor 1", "is_read = 2", {}, 0},
      {"not a draft", "is_draft = 0", {}, kUnread | kNotDraft},
      {"attachments", "has_attachments = 1", {}, kUnread | kAttachments},
      {"flagged", "flag_state = 1", {}, kUnread | kFlagged},
      {"a flag other than 1", "flag_state = 2", {}, kUnread},
      {"in the Inbox", "", {10}, kUnread | kInbox},
      {"in Sent (on its way out)", "", {16}, kUnread | kNotDraft | kSent},
      {"in Trash", "", {11}, kUnread | kTrashOrJunk},
      {"in Junk", "", {12}, kUnread | kTrashOrJunk},
      {"in Drafts", "", {13}, kUnread},
      {"in a folder without a role", "", {14}, kUnread},
      {"in the Archive", "", {15}, kUnread},
      {"in the Inbox and Trash", "", {10, 11}, kUnread | kInbox | kTrashOrJunk},
      {"every bit", "is_read = 1, is_draft = 0, has_attachments = 1, flag_state = 1", {10, 12, 16},
       kRead | kNotDraft | kAttachments | kFlagged | kInbox | kTrashOrJunk | kSent},
  };
  const auto held_facts = [&](DateIndex& dates) {
    auto got = db_.read([&](db::Connection& conn) {
      return dates.with_account(conn, 1, [&](const AccountDates& d) {
        std::vector<std::optional<std::uint8_t>> out;
        for (std::size_t i = 0; i < cases.size(); ++i) {
          const std::int64_t id = 100 + static_cast<std::int64_t>(i);
          out.push_back(d.date(id) ? std::optional(d.facts(id)) : std::nullopt);
        }
        return out;
      });
    });
    EXPECT_TRUE(got) << got.error().message;
    return got && *got ? **got : std::vector<std::optional<std::uint8_t>>{};
  };

  // Held before the cases are written: their commit's ids are read again one by one.
  add({1, 1, 1000, "s", "", "", "w"});
  DateIndex one;
  ASSERT_TRUE(db_.read([&](db::Connection& conn) { return one.build(conn, 1); }));
  std::set<std::int64_t> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::int64_t id = 100 + static_cast<std::int64_t>(i);
    Msg m{id, id, 2000 + id, c.name};
    m.container = "";
    m.is_read = 0;
    m.draft = 1;
    add(m);
    if (!c.row.empty()) db_.exec("UPDATE message SET " + c.row + " WHERE id = " + n(id));
    for (const int folder : c.folders)
      db_.exec("INSERT INTO message_container(message_id, container_id) VALUES (" + n(id) + ", " + n(folder) + ")");
    ids.insert(id);
  }
  one.note_changed(ids);
  DateIndex whole;
  ASSERT_TRUE(db_.read([&](db::Connection& conn) { return whole.build(conn, 1); }));

  for (auto [read, dates] : {std::pair{"one by one", &one}, std::pair{"the whole table", &whole}}) {
    const auto held = held_facts(*dates);
    ASSERT_EQ(held.size(), cases.size()) << read;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(read) + ": " + cases[i].name);
      ASSERT_TRUE(held[i].has_value());
      EXPECT_EQ(int(*held[i]), int(cases[i].facts));
    }
  }
}

// The dates read ahead of an account's first search (as the store does right after opening) are
// every message's date, and later commits are taken in as before.
TEST_F(SearchRun, DatesReadAheadOfTheFirstSearch) {
  for (std::int64_t i = 1; i <= 300; ++i) add({i, i, 1000 + i, "s", "", "", "w"});
  DateIndex fresh;
  const auto held = [&](std::int64_t id) {
    return db_.read([&](db::Connection& conn) -> Result<std::optional<std::optional<std::int64_t>>> {
      return fresh.with_account(conn, 1, [&](const AccountDates& d) { return d.date(id); });
    });
  };
  ASSERT_TRUE(db_.read([&](db::Connection& conn) { return fresh.build(conn, 1); }));
  EXPECT_EQ(fresh.size(1), 300u);
  // Read once: a second build leaves them be.
  ASSERT_TRUE(db_.read([&](db::Connection& conn) { return fresh.build(conn, 1); }));
  EXPECT_EQ(fresh.size(1), 300u);
  auto seven = held(7);
  ASSERT_TRUE(seven && *seven);
  EXPECT_EQ(**seven, std::optional<std::int64_t>(1007));
  db_.exec("UPDATE message SET date = 5 WHERE id = 7");
  fresh.note_changed({7});
  seven = held(7);
  ASSERT_TRUE(seven && *seven);
  EXPECT_EQ(**seven, std::optional<std::int64_t>(5));
  fresh.note_all_changed();
  seven = held(7);
  ASSERT_TRUE(seven && *seven);
  EXPECT_EQ(**seven, std::optional<std::int64_t>(5));
  EXPECT_EQ(fresh.size(1), 300u);
}

// Reads of the dates that run while commits change them (the store's index, fed by its commits)
// end with every date and read mark as stored, whichever way they interleave.
TEST_F(SearchRun, DatesReadWhileCommitsChangeThemEndAsStored) {
  for (std::int64_t i = 1; i <= 400; ++i) add({i, i, 1000 + i, "s", "", "", "w"});
  DateIndex& dates = *db_.store().readers->dates;
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing.load()) {
      dates.note_all_changed();
      auto r = db_.read([&](db::Connection& conn) {
        return dates.with_account(conn, 1, [](const AccountDates& d) { return d.size(); });
      });
      EXPECT_TRUE(r) << r.error().message;
    }
  });
  // A second search takes the commits' ids while the first one reads every date.
  std::thread searcher([&] {
    while (writing.load()) {
      auto r = db_.read([&](db::Connection& conn) {
        return dates.with_account(conn, 1, [](const AccountDates& d) { return d.size(); });
      });
      EXPECT_TRUE(r) << r.error().message;
    }
  });
  for (std::int64_t round = 0; round < 60; ++round) {
    const std::int64_t id = 1 + (round * 37) % 400;
    db_.exec("UPDATE message SET date = " + n(50'000 + round) + " WHERE id = " + n(id));
    db_.exec("UPDATE message SET is_read = 1 - is_read WHERE id = " + n(1 + (round * 53) % 400));
    if (round % 10 == 0) add({1000 + round, 1000 + round, 60'000 + round, "s", "", "", "w"});
  }
  writing.store(false);
  reader.join();
  searcher.join();
  auto all = db_.read([&](db::Connection& conn) -> Result<bool> {
    auto st = conn.prepare("SELECT id, date, is_read FROM message WHERE account_id = 1");
    if (!st) return std::unexpected(st.error());
    std::vector<std::tuple<std::int64_t, std::int64_t, bool>> stored;
    while (*st->step()) stored.emplace_back(st->int64(0), st->int64(1), st->int64(2) == 1);
    st->reset();
    auto same = dates.with_account(conn, 1, [&](const AccountDates& d) {
      if (d.size() != stored.size()) return false;
      return std::all_of(stored.begin(), stored.end(), [&](const auto& row) {
        const auto& [id, date, read] = row;
        const std::uint8_t mark = d.facts(id) & (fact::kRead | fact::kUnread);
        return d.date(id) == date && mark == (read ? fact::kRead : fact::kUnread);
      });
    });
    if (!same) return std::unexpected(same.error());
    return *same && **same;
  });
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_TRUE(*all);
}

TEST_F(SearchRun, StrictThenRelaxedAndServerIds) {
  add({1, 1, 100, "alpha", "", "", "alpha only"});
  add({2, 2, 200, "beta", "", "", "beta only"});
  add({3, 3, 300, "gamma", "", "", "gamma"});
  add({4, 4, 400, "draft", "", "", "gamma", 1, "drafts", 1, 0, 1});
  add({5, 5, 500, "trash", "", "", "gamma", 1, "trash"});
  const SearchResults r = run("alpha beta");
  EXPECT_TRUE(r.relaxed);
  EXPECT_EQ(r.threads, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(r.related_start, 2u);

  const SearchResults s = run(parsed("alpha beta"), std::nullopt, {3, 4, 5, 999});
  EXPECT_FALSE(s.relaxed);
  EXPECT_EQ(s.threads, (std::vector<std::int64_t>{3, 2, 1}));

  auto ids = read::filter_ids_by_query(*db_.store().readers, 1, SearchQuery{}, {1, 3, 4, 5, 999});
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{3, 1}));
  // A server may name a message twice, and its hits in any order: each passing message once,
  // newest first, filters applied.
  auto twice = read::filter_ids_by_query(*db_.store().readers, 1, parsed("gamma"), {3, 1, 3, 999, 2, 5, 3, 1});
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, (std::vector<std::int64_t>{3, 2, 1}));
  auto drafts = read::filter_ids_by_query(*db_.store().readers, 1, parsed("in:drafts"), {4, 4, 1});
  ASSERT_TRUE(drafts);
  EXPECT_EQ(*drafts, (std::vector<std::int64_t>{4}));
  // One word that finds nothing: no relaxed query.
  EXPECT_FALSE(run("zeta").relaxed);
  EXPECT_EQ(run(SearchQuery{}), SearchResults{});
}

TEST_F(SearchRun, FiltersOnlyAndOneLetterWords) {
  add({1, 1, 100, "Bills", "", "", "x", 1, "inbox", 0});
  add({2, 2, 200, "apples", "", "", "x", 1, "inbox", 0});
  add({3, 3, 300, "bread", "", "", "y", 1, "inbox", 1});
  add({4, 4, 400, "b", "", "", "y", 1, "Receipts", 0});
  EXPECT_EQ(run("is:unread").threads, (std::vector<std::int64_t>{4, 2, 1}));
  EXPECT_EQ(run("is:unread -y").threads, (std::vector<std::int64_t>{2, 1}));
  EXPECT_TRUE(run("-y").threads.empty());
  EXPECT_EQ(run("b").threads, (std::vector<std::int64_t>{4, 3, 1}));
  EXPECT_EQ(run("in:receipts").threads, (std::vector<std::int64_t>{4}));
  EXPECT_EQ(run("in:trash").threads, (std::vector<std::int64_t>{}));
}

// The plan of a search with filters and no words is led by what narrows, never by the account's
// own indexes, which read every message of the account and sort them all (as SQLite chose them
// without statistics: 30-60 ms at 100k messages against 1-3 ms).
TEST_F(SearchRun, FilterOnlyPlansAreLedByTheSenderOrTheDates) {
  contact(1, "Ann Lee", "ann@x.org", 5);
  add({1, 1, 1'699'000'000'000, "hello", "Ann Lee ann@x.org", "", "x", 1, "inbox", 0});
  participant(1, 1, 0);
  struct Case {
    std::string text;
    std::string leads;  // what the plan's first line reads `message` by
  };
  for (const Case& c : std::vector<Case>{
           {"from:ann@x.org", "USING INTEGER PRIMARY KEY"},
           {"from:ann@x.org in:inbox is:unread", "USING INTEGER PRIMARY KEY"},
           {"after:2023/01/01 before:2023/02/01", "USING INDEX message_date (date>? AND date<?)"},
           {"after:2023/01/01 is:unread in:inbox", "USING INDEX message_date (date>?)"},
           {"is:unread", "USING INDEX message_date"},
           {"has:attachment", "USING INDEX message_date"},
       }) {
    SCOPED_TRACE(c.text);
    auto plan = filter_only_plan(c.text);
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_FALSE(plan->empty());
    std::string all;
    for (const std::string& line : *plan) all += line + "\n";
    EXPECT_TRUE(plan->front().starts_with("SEARCH m ") || plan->front().starts_with("SCAN m "))
        << all;
    EXPECT_NE(plan->front().find(c.leads), std::string::npos) << all;
    for (const char* account_index : {"message_rfcid", "message_body_todo", "message_headers_todo",
                                      "sqlite_autoindex_message", "message_provider_thread"})
      EXPECT_EQ(all.find(account_index), std::string::npos) << all;
  }
}

// Who wrote much of the store is found by walking the newest mail, not by reading every message of
// theirs and sorting them (24 ms for a sender of 12% of 100k messages, 1-2 ms walking).
TEST_F(SearchRun, AFrequentSenderIsFoundByWalkingTheNewestMail) {
  contact(1, "Often", "often@x.org", 5);
  contact(2, "Seldom", "seldom@x.org", 5);
  db_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
           "INSERT INTO thread(id, account_id, last_msg_at) SELECT i, 1, i * 1000 FROM n");
  db_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
           "INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, is_read, flag_state, "
           "is_draft, body_state) SELECT i, 1, i, 'r' || i, (i * 7919) % 10007 * 1000, 'x', 's', 1, 0, 0, 2 FROM n");
  db_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
           "INSERT INTO message_participant(message_id, contact_id, role) "
           "SELECT i, CASE WHEN i % 200 = 0 THEN 2 ELSE 1 END, 0 FROM n WHERE i % 10 != 0 OR i % 200 = 0");
  // A second sender of every third message (a third of the store, under four times the size).
  contact(3, "Busy", "busy@x.org", 5);
  db_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
           "INSERT INTO message_participant(message_id, contact_id, role) SELECT i, 3, 0 FROM n WHERE i % 3 = 0");
  auto often = filter_only_plan("from:often@x.org");
  ASSERT_TRUE(often) << often.error().message;
  EXPECT_EQ(often->front(), "SCAN m USING INDEX message_date");
  auto seldom = filter_only_plan("from:seldom@x.org");
  ASSERT_TRUE(seldom) << seldom.error().message;
  EXPECT_NE(seldom->front().find("USING INTEGER PRIMARY KEY"), std::string::npos) << seldom->front();

  // Either way the answer is the newest 400 of theirs.
  std::vector<std::int64_t> expected;
  for (const std::string& row : db_.rows_of("SELECT m.thread_id FROM message m JOIN message_participant p "
                                         "ON p.message_id = m.id AND p.role = 0 AND p.contact_id = 1 "
                                         "ORDER BY m.date DESC, m.id DESC LIMIT 400"))
    expected.push_back(std::stoll(row));
  EXPECT_EQ(run("from:often@x.org").threads, expected);
  EXPECT_EQ(run("from:seldom@x.org").threads.size(), 50u);
  // Whether a sender wrote much is told from one read of their messages, as far as the size that
  // decides it, and those messages are kept from it: a sender of few is not read twice.
  for (const std::string text : {"from:often@x.org", "from:seldom@x.org"}) {
    SCOPED_TRACE(text);
    int reads = 0;
    auto trace = [](unsigned, void* context, void* statement, void*) -> int {
      const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
      if (sql != nullptr && std::string_view(sql).find("FROM message_participant") != std::string_view::npos)
        ++*static_cast<int*>(context);
      return 0;
    };
    std::vector<PeopleNote> people;
    auto clauses = db_.read([&](db::Connection& conn) {
      sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, trace, &reads);
      auto built = build_clauses(conn, 1, parsed(text), people);
      sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
      return built;
    });
    ASSERT_TRUE(clauses) << clauses.error().message;
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(clauses->sender_messages.size(), text == "from:seldom@x.org" ? 1u : 0u);
    if (!clauses->sender_messages.empty()) EXPECT_EQ(clauses->sender_messages[0].size(), 50u);
  }

  // With text to match, the matches lead every statement: a sender who wrote much of the store is
  // tested per message read, whichever words come with it, and the statement that passes the
  // newest matches through the filters seeks each one's participants instead of listing every
  // message the sender wrote; a sender of few messages keeps the plain list.
  for (const auto& [text, form] : std::vector<std::pair<std::string, std::string>>{
           {"from:often@x.org", "+m.id IN"},
           {"from:often@x.org -budget", "+m.id IN"},
           {"from:often@x.org b", "+m.id IN"},
           {"from:often@x.org budget", "EXISTS"},
           {"from:often@x.org \"budget plan\"", "EXISTS"},
           {"from:often@x.org subject:b", "EXISTS"},
           {"from:busy@x.org budget", "EXISTS"},
           {"from:seldom@x.org", "m.id IN"},
           {"from:seldom@x.org budget", "m.id IN"}}) {
    SCOPED_TRACE(text);
    std::vector<PeopleNote> people;
    auto clauses = db_.read([&](db::Connection& conn) { return build_clauses(conn, 1, parsed(text), people); });
    ASSERT_TRUE(clauses) << clauses.error().message;
    const auto sender = std::find_if(clauses->clauses.begin(), clauses->clauses.end(), [](const std::string& c) {
      return c.find("message_participant") != std::string::npos;
    });
    ASSERT_NE(sender, clauses->clauses.end());
    EXPECT_TRUE(sender->starts_with(form)) << *sender;
    // With text to match, a sender of more than 2,000 messages is not listed (at most 2,001 of
    // theirs are read): the cut to the newest reads their messages beside the matches.
    if (form == "EXISTS") {
      EXPECT_TRUE(clauses->sender_messages.empty());
      EXPECT_EQ(clauses->frequent_senders,
                std::vector<std::vector<std::int64_t>>{{text.starts_with("from:busy") ? 3 : 1}});
    } else {
      EXPECT_TRUE(clauses->frequent_senders.empty());
    }
    if (form != "EXISTS") continue;
    auto plan = db_.read([&](db::Connection& conn) -> Result<std::string> {
      std::vector<SqlValue> params = clauses->params;
      params.emplace_back(std::string("[1, 2, 3]"));
      auto st = prepare_bound(conn, "EXPLAIN QUERY PLAN " + passing_sql(*clauses), params);
      if (!st) return std::unexpected(st.error());
      std::string lines;
      while (*st->step()) lines += st->text(3) + "\n";
      return lines;
    });
    ASSERT_TRUE(plan) << plan.error().message;
    // One seek of each message's own participants (by either key that holds the message id), and
    // no list of every message of the sender's.
    const auto seek = plan->find("SEARCH mp USING ");
    ASSERT_NE(seek, std::string::npos) << *plan;
    EXPECT_NE(plan->substr(seek, plan->find('\n', seek) - seek).find("message_id=?"), std::string::npos) << *plan;
    EXPECT_EQ(plan->find("SEARCH message_participant"), std::string::npos) << *plan;
  }
  // A word with the sender, or the sender alone, finds what the plain statement finds. The 50
  // messages of a sender of few are read once, and the cut to the newest keeps only theirs: at
  // most those 50 are read from `message`, not the newest 500 matches and more, nor every message
  // of theirs sorted by date; and where the held facts decide the other filters, those 50 are
  // read for their threads alone, the sender's clause decided by the list. A sender too many to
  // list is read beside the matches: for a word beside a sender of a third (or nine tenths) of
  // the store, the newest 500 of their matches are read, for their threads alone.
  db_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
           "INSERT INTO message_text(id, subject, from_, to_, body) SELECT i, 's', '', '', "
           "CASE WHEN i % 1000 = 0 THEN 'budget rare' WHEN i % 3 = 0 THEN 'budget' ELSE 'other' END FROM n");
  struct Read {
    std::string text;
    std::size_t looked_up;             // messages read from `message` at most
    std::optional<std::size_t> filtered;  // of those, through the filters' statement
  };
  // Both ways of reading the matches: by id upwards (the ids here run against the dates), then
  // downwards once the newer mail has the higher ids.
  for (const bool newer_ids_newer : {false, true}) {
    SCOPED_TRACE(newer_ids_newer ? "newer ids newer" : "newer ids older");
    if (newer_ids_newer) db_.exec("UPDATE message SET date = id * 1000");
    for (const Read& c : std::vector<Read>{{"from:often@x.org budget", 500, 0},
                                           {"from:often@x.org \"budget\"", 500, 0},
                                           {"from:busy@x.org budget", 500, 0},
                                           {"from:busy@x.org rare", 3, 0},
                                           {"from:busy@x.org budget is:read", 500, 0},
                                           {"from:often@x.org from:busy@x.org budget", 500, 0},
                                           {"from:busy@x.org budget s", 500, std::nullopt},
                                           {"from:seldom@x.org budget", 50, 0},
                                           {"from:seldom@x.org other", 50, 0},
                                           {"from:seldom@x.org", 50, 0},
                                           {"from:seldom@x.org before:1970/01/02", 50, 0}}) {
      SCOPED_TRACE(c.text);
      const auto [held, counts] = text_hits_of(parsed(c.text), false, db_.store().readers->dates.get());
      EXPECT_EQ(unscored(held), plain_hits(parsed(c.text), false));
      EXPECT_FALSE(held.empty());
      EXPECT_GT(counts.looked_up, 0u);
      EXPECT_LE(counts.looked_up, c.looked_up);
      if (c.filtered) {
        EXPECT_EQ(counts.filtered, *c.filtered);
      }
    }
  }
}

TEST_F(SearchRun, PeopleLookupFindsByIndexKeyAndAddress) {
  contact(1, "Karim Haddad", "karim@corp.example", 5);
  contact(2, "كريم", "k2@y.org", 1);
  contact(3, "Alerts", "noreply@karimbank.example", 50);
  contact(4, "   ", "nameless@z.org");
  contact(5, "Ka", "x_y%z@q.org");
  auto rows = db_.read([](db::Connection& conn) { return parse::lookup_people(conn, 1, "karim", true); });
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::int64_t> ids;
  for (const auto& r : *rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));  // the automatic sender last
  const parse::PeopleMatch m = parse::summarise_people(*rows, "karim");
  EXPECT_EQ(m.alternatives, std::vector<std::string>{"كريم"});  // karimbank starts with the word
  EXPECT_EQ(parse::summarise_people(*rows, "bank").alternatives, std::vector<std::string>{"karimbank"});
  EXPECT_TRUE(parse::summarise_people(*rows, "ban").alternatives.empty());
  auto two = db_.read([](db::Connection& conn) { return parse::lookup_people(conn, 1, "ka", true); });
  ASSERT_TRUE(two);
  auto pct = db_.read([](db::Connection& conn) { return parse::lookup_people(conn, 1, "y%z", true); });
  ASSERT_TRUE(pct);
  ASSERT_EQ(pct->size(), 1u);
  EXPECT_EQ((*pct)[0].id, 5);
  auto blank = db_.read([](db::Connection& conn) { return parse::lookup_people(conn, 1, "nameless", true); });
  ASSERT_TRUE(blank);
  EXPECT_EQ(parse::summarise_people(*blank, std::nullopt).names, std::vector<std::string>{"nameless@z.org"});
  std::vector<PeopleNote> notes;
  parse::PeopleMatch twelve;
  for (int i = 0; i < 12; ++i) {
    twelve.ids.push_back(i);
    twelve.names.push_back("n" + n(i));
  }
  parse::record_people_note(notes, "x", PeopleField::word, twelve);
  EXPECT_EQ(notes[0].count, 12u);
  EXPECT_EQ(notes[0].names.size(), 5u);
}

// Part of a typed word found inside an address matches as the address lowered would: ASCII
// letters in either case, other letters only as they are written (SQLite folds ASCII alone).
TEST_F(SearchRun, PeopleLookupFindsAPartOfAnAddressInEitherCaseOfItsAsciiLetters) {
  const std::vector<std::string> emails = {"Zorbalodie@x.org", "zorbaLODIE@y.org", "zorbaélodie@z.org",
                                           "ZORBAÉLODIE@w.org", "zorbakelvin@k.org", "zorba\u212Aelvin@k.org",
                                           "zorbaİstanbul@t.org", "zorbaistanbul@t.org", "plain@q.org",
                                           "zorba_x%y@e.org", "zorbaAxBy@e.org", "zorba\\q@e.org",
                                           "zorbaabcxdefxghi@e.org", "zorbaABCdefghi@e.org", "zorba\"q\"@e.org"};
  for (std::size_t i = 0; i < emails.size(); ++i) contact(static_cast<std::int64_t>(i + 1), "", emails[i]);
  // The addresses that hold the typed word lowered, as `lower(email) LIKE` finds them.
  const auto lowered_match = [&](const std::string& typed) {
    std::set<std::int64_t> out;
    for (const std::string& row : db_.rows_of("SELECT id FROM contact WHERE lower(email) LIKE " +
                                             q("%" + parse::escape_like(parse::lower(typed)) + "%") +
                                             " ESCAPE '\\'"))
      out.insert(std::stoll(row));
    return out;
  };
  struct Case {
    std::string typed;
    std::set<std::int64_t> found;
  };
  for (const Case& c : std::vector<Case>{{"alodie", {1, 2}},
                                         {"ALODIE", {1, 2}},
                                         {"aélodie", {3}},
                                         {"AÉLODIE", {3}},
                                         {"akelvin", {5}},
                                         {"a\u212Aelvin", {5}},
                                         {"aistanbul", {8}},
                                         {"aİstanbul", {}},
                                         // A typed % or _ is itself, whatever the index gives.
                                         {"_x%y", {10}},
                                         {"axby", {11}},
                                         {"a\\q", {12}},
                                         // The index is read with the text's pieces alone; the
                                         // address must still hold the text itself.
                                         {"abcdefghi", {14}},
                                         {"abcxxghi", {}},
                                         {"aabcdefgh", {14}},
                                         // A quote is itself too, in the index's pieces as well.
                                         {"a\"q\"", {15}},
                                         {"orba", {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}}}) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(lowered_match(c.typed), c.found);
    auto rows = db_.read([&](db::Connection& conn) { return parse::lookup_people(conn, 1, c.typed, true); });
    ASSERT_TRUE(rows) << rows.error().message;
    std::set<std::int64_t> found;
    for (const auto& r : *rows) found.insert(r.id);
    EXPECT_EQ(found, c.found);
    auto ids = db_.read([&](db::Connection& conn) { return parse::people_ids(conn, 1, c.typed); });
    ASSERT_TRUE(ids) << ids.error().message;
    EXPECT_EQ(*ids, c.found);
  }
}

// Who a typed word, name or address means is found through the contacts' indexes, never by
// reading every contact of the account (a scan per word of a search that grew with the address
// book): each statement a lookup runs reads `contact` by id alone, and each full-text index it
// reads is given the typed text; and none is prepared again for each lookup.
TEST_F(SearchRun, PeopleLookupsReadTheContactIndexesNotEveryContact) {
  contact(1, "Ann Lee", "jsmith@corp.example", 5);
  contact(2, "Bo", "a_b%c@q.org", 1);
  // The statements a lookup of `typed` ran, each once, and how many times the statements run so
  // far were prepared again (each lookup binds them anew).
  int reprepared = 0;
  const auto statements_of = [&](const std::string& typed, bool word) {
    struct Seen {
      std::set<std::string> sql;
      int reprepared = 0;
    } seen;
    auto trace = [](unsigned, void* context, void* statement, void*) -> int {
      auto* into = static_cast<Seen*>(context);
      auto* st = static_cast<sqlite3_stmt*>(statement);
      if (const char* sql = sqlite3_sql(st)) into->sql.insert(sql);
      into->reprepared = std::max(into->reprepared, sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0));
      return 0;
    };
    auto rows = db_.read([&](db::Connection& conn) {
      sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, trace, &seen);
      auto found = word ? parse::lookup_people(conn, 1, typed, true) : resolve_person(conn, 1, typed);
      sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
      return found;
    });
    EXPECT_TRUE(rows) << rows.error().message;
    reprepared = std::max(reprepared, seen.reprepared);
    return seen.sql;
  };
  for (const auto& [typed, word] : std::vector<std::pair<std::string, bool>>{
           {"smith", true}, {"smith", false}, {"ann smith", false}, {"b%c", true},
           {"jsmith@corp", false}, {"a_b%c@q.org", false}, {"sm", true}}) {
    SCOPED_TRACE(typed);
    const std::set<std::string> statements = statements_of(typed, word);
    ASSERT_FALSE(statements.empty());
    for (const std::string& sql : statements) {
      auto plan = db_.read([&](db::Connection& conn) -> Result<std::vector<std::string>> {
        auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
        if (!st) return std::unexpected(st.error());
        std::vector<std::string> lines;
        while (*st->step()) lines.push_back(st->text(3));
        return lines;
      });
      ASSERT_TRUE(plan) << plan.error().message;
      std::string all = sql + "\n";
      for (const std::string& line : *plan) all += line + "\n";
      for (const std::string& line : *plan) {
        const bool contact_table = line.starts_with("SCAN c") || line.starts_with("SEARCH c");
        const bool own_index = line.find("contact_fts") != std::string::npos ||
                               line.find("contact_address_fts") != std::string::npos ||
                               line.find("contact_name_key") != std::string::npos;
        if (contact_table && !own_index) {
          EXPECT_NE(line.find("INTEGER PRIMARY KEY"), std::string::npos) << all;
        }
        // A full-text index given no constraint is read whole.
        if (line.find("VIRTUAL TABLE INDEX 0:") != std::string::npos) {
          EXPECT_FALSE(line.ends_with(":")) << all;
        }
      }
    }
  }
  // A pattern bound as a parameter of LIKE would have SQLite prepare the statement again at each
  // new binding.
  EXPECT_EQ(reprepared, 0);
}

TEST_F(SearchRun, TypedPeopleResolveBothSpellingsIntersectAndMatchAddresses) {
  contact(1, "Karim Haddad", "karim@corp.example", 5);
  contact(2, "كريم", "k2@y.org", 1);
  contact(3, "Alerts", "noreply@karimbank.example", 50);
  contact(4, "Karim Nour", "kn@z.org", 2);
  struct Case {
    std::string typed;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"karim", {1, 4, 2, 3}},        // the Arabic spelling by its name key; the automatic sender last
      {"كريم", {1, 4, 2}},            // and back: the Latin spellings
      {"karim haddad", {1}},          // two words: the contacts both find
      {"haddad karim", {1}},
      {"rim", {1, 3}},                // from three characters, inside the address
      {"ri", {}},                     // not from two
      {"karim@corp.example", {1}},    // an address
      {"nobody", {}},
  };
  for (const Case& c : cases) {
    auto rows = db_.read([&](db::Connection& conn) { return resolve_person(conn, 1, c.typed); });
    ASSERT_TRUE(rows) << c.typed << ": " << rows.error().message;
    std::vector<std::int64_t> ids;
    for (const auto& r : *rows) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << c.typed;
  }
}

// A name of several words finds the contacts that each of its words finds alone (people_ids: the
// word's prefix in the contacts' index, its name key, or, from three characters, inside the
// address), whichever way each word finds them, in the order of single words and at most 50; the
// same whichever word leads and however the words are ordered.
TEST_F(SearchRun, ANameOfSeveralWordsFindsTheContactsEveryOneOfItsWordsFinds) {
  db_.exec("INSERT INTO account(id, provider, email, membership, capabilities) VALUES "
           "(2, 'imap', 'you@x.org', 'exclusive', '{}')");
  contact(1, "Karim Haddad", "karim@corp.example", 5);
  contact(2, "كريم", "k2@y.org", 1);
  contact(3, "Alerts", "noreply@karimbank.example", 50);
  contact(4, "Karim Nour", "kn@z.org", 2);
  contact(5, "", "haddad.k@firm.example");
  contact(6, "Nour", "karimh@x.org", 3);
  contact(7, "Lee Ann", "xkarimx@q.org", 0, 4.0);
  contact(8, "Karym Haddadi", "kh@w.org");
  contact(9, "كريم حداد", "kh2@w.org", 1);
  contact(10, "Ann Lee", "ann@x.org", 2);
  contact(11, "Anne Leigh", "anne.leigh@x.org", 2);
  contact(12, "Ann Lee", "noreply@annlee.example", 9);
  contact(13, "Lee", "annlee@x.org", 0, 1.0);
  db_.exec("INSERT INTO contact(id, account_id, email, name, sent_score) VALUES (14, 2, 'karim@corp.example', "
           "'Karim Haddad', 9)");
  for (int i = 0; i < 60; ++i)
    contact(100 + i, "Sam Haddad " + n(i), "sam.haddad" + n(i) + "@big.example", i % 7, i % 3);

  // The contacts every word finds alone, in the order of single words, the first 50.
  const auto each_word_finds = [&](const std::string& typed) {
    std::optional<std::set<std::int64_t>> common;
    for (const std::string& w : parse::word_runs(typed)) {
      auto ids = db_.read([&](db::Connection& conn) { return parse::people_ids(conn, 1, w); });
      EXPECT_TRUE(ids) << ids.error().message;
      if (!ids) return std::vector<std::int64_t>{};
      if (common) {
        std::set<std::int64_t> both;
        std::set_intersection(common->begin(), common->end(), ids->begin(), ids->end(),
                              std::inserter(both, both.end()));
        *ids = std::move(both);
      }
      common = std::move(*ids);
    }
    std::string list;
    for (const std::int64_t id : *common) list += (list.empty() ? "" : ", ") + n(id);
    std::vector<std::int64_t> out;
    for (const std::string& row : db_.rows_of(
             "SELECT id FROM contact WHERE id IN (" + list + ") ORDER BY (email LIKE 'no-reply%' OR email LIKE "
             "'noreply%' OR email LIKE 'do-not-reply%' OR email LIKE 'donotreply%'), sent_score DESC, "
             "coalesce(score, 0) DESC, id LIMIT 50"))
      out.push_back(std::stoll(row));
    return out;
  };
  struct Case {
    std::string typed;
    std::size_t count;  // how many the words find together (at most 50)
  };
  for (const Case& c : std::vector<Case>{{"karim haddad", 3},       // 1, and 8 and 9 by their name keys
                                         {"haddad karim", 3},
                                         {"Karim Nour", 2},         // 4, and 6 by its address's word
                                         {"nour karim", 2},
                                         {"lee karim", 1},          // 7: karim inside the address alone
                                         {"kar had", 2},            // from three characters, inside addresses
                                         {"ka haddad", 2},          // two letters: the index and the keys alone
                                         {"k haddad", 4},           // 5 by its address's words
                                         {"كريم haddad", 3},
                                         {"كريم حداد", 3},
                                         {"karim haddad nour", 0},
                                         {"rim dad", 0},            // each inside addresses, never the same one
                                         {"ann lee", 4},            // the automatic sender last
                                         {"lee ann", 4},
                                         {"anne lee", 0},
                                         {"sam haddad", 50},        // sixty, the first 50 of them
                                         {"haddad sam", 50},
                                         {"haddad sam 7", 1},
                                         {"nobody haddad", 0},
                                         {"karim haddadi", 3}}) {
    SCOPED_TRACE(c.typed);
    const std::vector<std::int64_t> expected = each_word_finds(c.typed);
    auto rows = db_.read([&](db::Connection& conn) { return resolve_person(conn, 1, c.typed); });
    ASSERT_TRUE(rows) << rows.error().message;
    std::vector<std::int64_t> ids;
    for (const auto& r : *rows) ids.push_back(r.id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(ids.size(), c.count);
  }
}

// A name's words of three characters or more are met before any contact is read: each gives the
// ids its three ways give, read from the indexes alone (no address read from the address index),
// and only the contacts every word may stand for are read, by their ids. A shorter word, a word
// that would give too many ids (past 512, and past eight times the longest word's), and every
// other word when the longest gives no more than 32, are tested on those contacts' rows: the
// word's list read once by the statement, its key by a seek.
TEST_F(SearchRun, ANameMeetsItsWordsIdsBeforeReadingAnyContact) {
  contact(1, "Ann Haddad", "ann.haddad@x.org", 5);
  for (int i = 0; i < 40; ++i) contact(10 + i, "Ann " + n(i), "ann" + n(i) + "@x.org");
  for (int i = 0; i < 600; ++i) contact(1000 + i, "Lea " + n(i), "lea" + n(i) + "@y.org");
  // Enough who hold "haddad" that the other words' ids are read.
  for (int i = 0; i < 40; ++i) contact(3000 + i, "Sam Haddad " + n(i), "sam" + n(i) + "@z.org");
  contact(2, "Lea Haddad", "lh@y.org", 4);
  contact(3, "Ann Quorn", "aq@y.org", 1);
  struct Case {
    std::string typed;
    std::vector<std::string> id_reads;  // the address index's pieces each word's ids were read with
    std::size_t found;
    bool row_tests;  // whether a word is tested on the met contacts' rows
  };
  for (const Case& c : std::vector<Case>{{"ann haddad", {"\"had\" AND \"dad\"", "\"ann\""}, 1, false},
                                         {"haddad ann", {"\"had\" AND \"dad\"", "\"ann\""}, 1, false},
                                         {"al ann haddad", {"\"had\" AND \"dad\"", "\"ann\""}, 0, true},
                                         // 601 contacts beginning with "lea": tested on the rows
                                         {"lea haddad", {"\"had\" AND \"dad\"", "\"lea\""}, 1, true},
                                         {"nobody haddad", {"\"nob\" AND \"ody\""}, 0, false},
                                         // one who holds "quorn": "ann" tested on the rows
                                         {"ann quorn", {"\"quo\" AND \"uor\" AND \"orn\""}, 1, true}}) {
    SCOPED_TRACE(c.typed);
    struct Seen {
      std::vector<std::string> id_reads;
      std::vector<std::string> rows_sql;
      int content_reads = 0;
    } seen;
    auto trace = [](unsigned, void* context, void* statement, void*) -> int {
      auto* into = static_cast<Seen*>(context);
      auto* st = static_cast<sqlite3_stmt*>(statement);
      const char* sql = sqlite3_sql(st);
      if (sql == nullptr) return 0;
      const std::string_view text(sql);
      // A full-text index reading a contact's row for its text (as a LIKE on the trigram index
      // makes it do for every address it gives).
      into->content_reads += text.find("FROM 'main'.'contact' T") != std::string_view::npos;
      char* expanded = sqlite3_expanded_sql(st);
      const std::string bound = expanded != nullptr ? expanded : "";
      sqlite3_free(expanded);
      if (text.find("contact c") != std::string_view::npos) {
        into->rows_sql.emplace_back(sql);
      } else if (const auto at = bound.find("contact_address_fts MATCH '"); at != std::string::npos) {
        const std::size_t from = at + std::string_view("contact_address_fts MATCH '").size();
        into->id_reads.push_back(bound.substr(from, bound.find("'\n", from) - from));
      }
      return 0;
    };
    auto rows = db_.read([&](db::Connection& conn) {
      sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, trace, &seen);
      auto found = resolve_person(conn, 1, c.typed);
      sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
      return found;
    });
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(rows->size(), c.found);
    EXPECT_EQ(seen.id_reads, c.id_reads);
    EXPECT_EQ(seen.content_reads, 0);
    // Nothing met, nothing read; else one statement reads the met contacts.
    ASSERT_EQ(seen.rows_sql.size(), c.typed.starts_with("nobody") ? 0u : 1u);
    if (seen.rows_sql.empty()) continue;
    auto plan = db_.read([&](db::Connection& conn) -> Result<std::vector<std::string>> {
      auto st = conn.prepare("EXPLAIN QUERY PLAN " + seen.rows_sql[0]);
      if (!st) return std::unexpected(st.error());
      std::vector<std::string> lines;
      while (*st->step()) lines.push_back(st->text(3));
      return lines;
    });
    ASSERT_TRUE(plan) << plan.error().message;
    std::string all;
    for (const std::string& line : *plan) all += line + "\n";
    int contact_reads = 0;
    int list_reads = 0;
    int key_seeks = 0;
    for (const std::string& line : *plan) {
      EXPECT_FALSE(line.starts_with("SCAN c ") || line.find("contact_address_fts") != std::string::npos ||
                   line.starts_with("SCAN contact_name_key") ||
                   (line.find("contact_name_key") != std::string::npos && line.find("(key=?)") != std::string::npos))
          << all;
      contact_reads += line.starts_with("SEARCH c USING INTEGER PRIMARY KEY");
      list_reads += line.find("contact_fts VIRTUAL TABLE") != std::string::npos;
      key_seeks += line.find("contact_name_key") != std::string::npos &&
                   line.find("(key=? AND contact_id=?)") != std::string::npos;
    }
    EXPECT_EQ(contact_reads, 1) << all;
    EXPECT_EQ(list_reads, c.row_tests ? 1 : 0) << all;
    EXPECT_EQ(key_seeks, c.row_tests ? 1 : 0) << all;
  }
}

TEST_F(SearchRun, SenderMatchesParticipantsAndUnknownNamesTheFromColumn) {
  contact(1, "Karim Haddad", "karim@corp.example", 5);
  add({1, 1, 100, "report", "Karim Haddad", "", "numbers"});
  participant(1, 1, 0);
  add({2, 2, 200, "report", "Someone Else", "", "numbers"});
  add({3, 3, 300, "report", "zed person", "", "numbers"});
  EXPECT_EQ(run("from:karim report").threads, std::vector<std::int64_t>{1});
  const SearchResults r = run("from:كريم");
  EXPECT_EQ(r.people.size(), 1u);
  EXPECT_EQ(run("from zed").threads, std::vector<std::int64_t>{3});
  SearchQuery punct;
  punct.from = {"!!"};
  punct.words = {{SearchTerm::Kind::Word, "report"}};
  EXPECT_TRUE(run(punct).threads.empty());
}

TEST_F(SearchRun, AtMostAThousandThreadsAndARefusedMatchFindsNothing) {
  std::string sql;
  std::vector<std::int64_t> server;
  for (int i = 1; i <= 1200; ++i) {
    sql += sql_of({i, i, 10 * i, "ledger " + n(i), "", "", "ledger"});
    server.push_back(i);
  }
  db_.exec(sql);
  // 400 text results, then the server's hits up to the cap.
  const SearchResults r = run(parsed("ledger"), std::nullopt, server);
  EXPECT_EQ(r.threads.size(), kMaxThreads);
  EXPECT_EQ(r.related_start, kMaxThreads);
  EXPECT_EQ(std::set<std::int64_t>(r.threads.begin(), r.threads.end()).size(), kMaxThreads);
  // A match expression FTS5 refuses gives an empty result, with or without the dates in memory.
  for (DateIndex* held : {static_cast<DateIndex*>(nullptr), db_.store().readers->dates.get()}) {
    for (const std::string& bad : {std::string("NEAR("), std::string("\"ledger"), std::string("ledger AND")}) {
      auto hits = db_.read([&](db::Connection& conn) -> Result<std::vector<SearchHit>> {
        std::vector<PeopleNote> people;
        auto clauses = build_clauses(conn, 1, SearchQuery{}, people);
        if (!clauses) return std::unexpected(clauses.error());
        return text_hits(conn, *clauses, MatchTerms{{bad}, {}}, false, held);
      });
      ASSERT_TRUE(hits) << bad << ": " << hits.error().message;
      EXPECT_TRUE(hits->empty()) << bad;
    }
  }
}

TEST_F(SearchRun, MeaningRanksAndRelatedThreads) {
  for (int i = 1; i <= 12; ++i) add({i, i, 100 * i, "topic " + n(i), "", "", i <= 2 ? "invoice" : "other"});
  // No active model: no meaning, no error.
  const SearchResults none = run(parsed("invoice"), unit_vector(1));
  EXPECT_FALSE(none.has_meaning);
  // The vectors go in behind the store's back, so the model turns active only once they are all
  // in: the store builds its in-memory coarse index in the background, and a build that ran
  // between the model and its vectors would hold none of them.
  db_.exec("INSERT INTO embedding_model(id, name, version, runtime, dims, quant, active) VALUES "
           "(1, 'm', '1', 'r', 768, 'int8', 0)");
  const std::vector<float> query = unit_vector(7);
  auto store_vec = [&](std::int64_t id, const std::vector<float>& v) {
    std::string ints, bits(96, '\0');
    for (std::size_t i = 0; i < 768; ++i) {
      const long x = std::lround(v[i] * 400.0F);
      ints += n(std::clamp<long>(x, -128, 127)) + (i + 1 < 768 ? "," : "");
      if (v[i] > 0) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
    }
    std::string hex;
    for (unsigned char c : bits) {
      constexpr char digits[] = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    db_.exec("INSERT INTO message_vec(rowid, model_id, embedding, coarse) VALUES (" + n(id) + ", 1, vec_int8('[" +
             ints + "]'), vec_bit(x'" + hex + "'))");
  };
  // Messages 3..9 are near the query, 10..12 far from it.
  for (int i = 1; i <= 12; ++i) {
    std::vector<float> v = i >= 10 ? unit_vector(100 + i) : query;
    if (i < 10) {
      const std::vector<float> noise = unit_vector(200 + i);
      double norm = 0;
      for (std::size_t k = 0; k < 768; ++k) {
        v[k] = v[k] + 0.2F * noise[k];
        norm += static_cast<double>(v[k]) * v[k];
      }
      for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
    }
    store_vec(i, v);
  }
  db_.exec("UPDATE embedding_model SET active = 1 WHERE id = 1");
  const SearchResults r = run(parsed("invoice"), query);
  EXPECT_TRUE(r.has_meaning);
  EXPECT_EQ(r.related_start, 2u);
  ASSERT_EQ(r.threads.size(), 7u);  // two text results, then five related
  for (std::size_t i = 2; i < 7; ++i) EXPECT_TRUE(r.threads[i] >= 3 && r.threads[i] <= 9) << r.threads[i];
  // A vector of another length is ignored; a filters-only search runs no meaning search.
  EXPECT_FALSE(run(parsed("invoice"), std::vector<float>(767, 0.1F)).has_meaning);
  EXPECT_FALSE(run(parsed("is:read"), query).has_meaning);
  // All-zero query: no division by zero.
  EXPECT_TRUE(run(parsed("invoice"), std::vector<float>(768, 0.0F)).has_meaning);
  // The restricted form under a filter.
  const SearchResults f = run(parsed("invoice is:read"), query);
  EXPECT_TRUE(f.has_meaning);
  EXPECT_EQ(f.related_start, 2u);
}

// The text queries' relevance orders matches as FTS5's bm25() with the same weights: the same
// scores wherever the match has several phrases, and for one phrase (whose weight in the rows'
// scores is one factor shared by all of them, which the relevance leaves out) the same order, but
// for rows whose scores bm25 rounds to the same value.
TEST_F(SearchRun, RelevanceOrdersMatchesAsBm25Does) {
  const std::vector<std::string> words = {"budget", "plan", "review", "budgets", "meeting", "notes", "alpha"};
  std::mt19937 rng(7);
  std::string sql;
  for (int i = 1; i <= 300; ++i) {
    const auto text = [&](int n) {
      std::string out;
      for (int k = 0; k < n; ++k) out += (out.empty() ? "" : " ") + words[rng() % words.size()];
      return out;
    };
    Msg m{i, i, 1'000'000 + i, text(1 + static_cast<int>(rng() % 4)), "", "", text(2 + static_cast<int>(rng() % 30))};
    m.from = text(1) + " person";
    sql += sql_of(m);
  }
  db_.exec(sql);
  struct Case {
    std::string match;
    bool same_scores;
  };
  for (const Case& c : std::vector<Case>{{"\"budget\"*", false},
                                         {"\"plan\"", false},
                                         {"\"budget plan\"", false},
                                         {"{subject} : \"review\"*", false},
                                         {"\"budget\"* AND \"plan\"*", true},
                                         {"\"budget\"* OR {from_ to_} : (\"alpha\" OR \"notes\")", true},
                                         {"\"budget\"* OR \"review\"", true},
                                         {"(\"budget\"*) NOT (\"plan\"*)", true}}) {
    SCOPED_TRACE(c.match);
    const auto ranked = [&](const std::string& score) {
      auto rows = db_.read([&](db::Connection& conn) -> Result<std::vector<std::pair<std::int64_t, double>>> {
        auto st = prepare_bound(conn,
                                "SELECT rowid, " + score + " AS s FROM message_fts WHERE message_fts MATCH ?1 "
                                "ORDER BY s, rowid",
                                {SqlValue(c.match)});
        if (!st) return std::unexpected(st.error());
        std::vector<std::pair<std::int64_t, double>> out;
        while (*st->step()) out.emplace_back(st->int64(0), st->real(1));
        return out;
      });
      EXPECT_TRUE(rows) << rows.error().message;
      return rows.value_or(std::vector<std::pair<std::int64_t, double>>{});
    };
    const auto ours = ranked("vl_relevance(message_fts, 10.0, 5.0, 3.0, 1.0)");
    const auto theirs = ranked("bm25(message_fts, 10.0, 5.0, 3.0, 1.0)");
    ASSERT_GT(ours.size(), 10u);
    if (c.same_scores) {
      EXPECT_EQ(ours, theirs);
      continue;
    }
    // bm25's scores never fall along our order (where bm25's own rounding makes two rows' scores
    // equal, ours may still tell them apart).
    ASSERT_EQ(ours.size(), theirs.size());
    std::map<std::int64_t, double> bm25;
    for (const auto& [row, score] : theirs) bm25[row] = score;
    std::set<double> distinct;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      if (i > 0) EXPECT_LE(bm25[ours[i - 1].first], bm25[ours[i].first]) << "row " << i;
      EXPECT_LT(ours[i].second, 0.0);
      distinct.insert(ours[i].second);
    }
    EXPECT_GT(distinct.size(), 5u);  // the order is not the rowids' alone
  }
}

TEST_F(SearchRun, FusionPlacesThreadsByBestMessage) {
  const std::vector<SearchHit> hits = {{1, 7, 100, -1.0}, {2, 8, 300, -3.0}, {3, 7, 200, -2.0}};
  const auto fused = fuse_ranks(hits, nullptr);
  ASSERT_EQ(fused.size(), 3u);
  EXPECT_EQ(fused[0].id, 2);  // best score and newest
  const std::vector<MeaningHit> meaning = {{1, 7, 0.9F}};
  EXPECT_EQ(fuse_ranks(hits, &meaning)[0].id, 1);  // first in meaning lifts it over the others
}

}  // namespace
}  // namespace velmorant::search::run
