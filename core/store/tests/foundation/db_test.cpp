#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/json_writer.hpp"

#include <gtest/gtest.h>

namespace velmorant::db {
namespace {

std::unique_ptr<Connection> memory() {
  auto c = Connection::open("", OpenMode::Memory);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

TEST(Db, BindsStepsAndReadsColumns) {
  auto c = memory();
  ASSERT_TRUE(c->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL)").has_value());
  ASSERT_TRUE(c->execute("INSERT INTO t(id, name, score) VALUES (?1, ?2, ?3)", std::int64_t{7}, "seven", 1.5).has_value());
  ASSERT_TRUE(c->execute("INSERT INTO t(id, name, score) VALUES (?1, ?2, ?3)", std::int64_t{8}, null, 2).has_value());
  auto st = c->prepare("SELECT id, name, score FROM t ORDER BY id");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->get_int64(0), 7);
  EXPECT_EQ(*st->get_text(1), "seven");
  EXPECT_DOUBLE_EQ(*st->get_real(2), 1.5);
  ASSERT_TRUE(*st->step());
  EXPECT_FALSE(st->get_text(1).has_value());  // NULL where text is required
  EXPECT_EQ(*st->get_opt_text(1), std::nullopt);
  EXPECT_DOUBLE_EQ(*st->get_real(2), 2.0);  // integer widened
  EXPECT_FALSE(*st->step());
}

TEST(Db, StatementCacheReusesAndNestsSafely) {
  auto c = memory();
  ASSERT_TRUE(c->exec("CREATE TABLE t(v INTEGER)").has_value());
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(c->execute("INSERT INTO t(v) VALUES (?1)", i).has_value());
  }
  // The same text leased twice at once gives two independent statements.
  auto a = c->prepare("SELECT v FROM t ORDER BY v");
  auto b = c->prepare("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(*a->step());
  ASSERT_TRUE(*b->step());
  ASSERT_TRUE(*b->step());
  EXPECT_EQ(a->int64(0), 0);
  EXPECT_EQ(b->int64(0), 1);
  // More distinct texts than the cache holds.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < Connection::kStatementCacheSize + 24; ++i) {
      auto n = c->query_int64("SELECT count(*) + " + std::to_string(i) + " FROM t");
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(**n, 40 + static_cast<std::int64_t>(i));
    }
  }
}

TEST(Db, FailuresCarrySqliteText) {
  auto c = memory();
  auto st = c->prepare("SELECT nope FROM missing_table");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind, CoreError::Kind::Store);
  EXPECT_EQ(st.error().message, "no such table: missing_table");
  ASSERT_TRUE(c->exec("CREATE TABLE u(v TEXT NOT NULL)").has_value());
  auto r = c->execute("INSERT INTO u(v) VALUES (?1)", null);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "NOT NULL constraint failed: u.v");
}

TEST(Db, CollectHelpersStopAtFirstBadValue) {
  auto c = memory();
  ASSERT_TRUE(c->exec("CREATE TABLE t(v); INSERT INTO t VALUES (1),(2),(NULL)").has_value());
  auto st = c->prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(st);
  EXPECT_FALSE(collect_ids(*st).has_value());
  auto ok = c->prepare("SELECT value FROM json_each(?1) ORDER BY key");
  ok->bind(1, json::strings_to_json({"a\"b", "c\\d", "e\nf"}));
  auto texts = collect_texts(*ok);
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(*texts, (std::vector<std::string>{"a\"b", "c\\d", "e\nf"}));
}

TEST(Db, CollectMakesARowOfEachAndStopsAtTheFirstFailure) {
  auto c = memory();
  ASSERT_TRUE(c->exec("CREATE TABLE t(id INTEGER, name TEXT); INSERT INTO t VALUES (1,'one'),(2,'two'),(3,NULL)")
                  .has_value());
  struct Row {
    std::int64_t id;
    std::string name;
    bool operator==(const Row&) const = default;
  };
  auto plain = c->prepare("SELECT id, name FROM t ORDER BY id");
  ASSERT_TRUE(plain);
  auto rows = collect(*plain, [](const Statement& st) { return Row{st.int64(0), st.text(1)}; });
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<Row>{{1, "one"}, {2, "two"}, {3, ""}}));

  auto read_checked = [](const Statement& st) -> Result<Row> {
    auto name = st.get_text(1);
    if (!name) return std::unexpected(name.error());
    return Row{st.int64(0), std::move(*name)};
  };
  auto checked = c->prepare("SELECT id, name FROM t ORDER BY id");
  ASSERT_TRUE(checked);
  EXPECT_FALSE(collect(*checked, read_checked).has_value());  // the NULL name of row 3
  auto first_two = c->prepare("SELECT id, name FROM t WHERE id < 3 ORDER BY id");
  ASSERT_TRUE(first_two);
  auto two = collect(*first_two, read_checked);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (std::vector<Row>{{1, "one"}, {2, "two"}}));

  auto none = c->prepare("SELECT id FROM t WHERE id > 9");
  ASSERT_TRUE(none);
  auto empty = collect(*none, [](const Statement& st) { return st.int64(0); });
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto broken = c->prepare("SELECT CAST(?1 AS INTEGER) / 0 + json(?2)");  // json() of bad text fails at the step
  ASSERT_TRUE(broken);
  broken->bind_all(1, "{");
  EXPECT_FALSE(collect(*broken, [](const Statement& st) { return st.int64(0); }).has_value());
}

TEST(Db, InvalidUtf8TextFailsCheckedRead) {
  auto c = memory();
  auto st = c->prepare("SELECT CAST(x'c328' AS TEXT)");
  ASSERT_TRUE(*st->step());
  EXPECT_FALSE(st->get_text(0).has_value());
}


// Texts past the small-string buffer, so a statement that loses track of its text frees or
// writes heap memory the sanitiser watches.
constexpr std::string_view kLongA = "SELECT 'first statement with a text well past any small buffer' AS which";
constexpr std::string_view kLongB = "SELECT 'second statement with a text well past any small buffer' AS which";
constexpr std::string_view kShort = "SELECT 'c'";

std::string first_text(Statement& st) {
  auto row = st.step();
  EXPECT_TRUE(row.has_value() && *row);
  auto v = st.get_text(0);
  EXPECT_TRUE(v.has_value());
  st.reset();
  return v ? *v : std::string();
}

struct MoveCase {
  const char* name;
  std::string_view target;  // the statement assigned onto
  bool target_cached;
  std::string_view source;  // the statement moved from
  bool source_cached;
};

Result<Statement> lease(Connection& c, std::string_view sql, bool cached) {
  return cached ? c.prepare(sql) : c.prepare_uncached(sql);
}

TEST(Db, MoveAssignmentReleasesTheOldStatementAndTakesTheOther) {
  const MoveCase cases[] = {
      {"uncached long onto uncached long", kLongA, false, kLongB, false},
      {"uncached short onto uncached long", kLongA, false, kShort, false},
      {"uncached long onto uncached short", kShort, false, kLongB, false},
      {"cached onto uncached", kLongA, false, kLongB, true},
      {"uncached onto cached", kLongA, true, kLongB, false},
      {"cached onto cached", kLongA, true, kShort, true},
  };
  for (const MoveCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = memory();
    auto probe = lease(*c, k.source, k.source_cached);
    ASSERT_TRUE(probe.has_value());
    const std::string expected = first_text(*probe);
    probe = std::unexpected(CoreError::store("done"));
    // Plain objects.
    {
      Statement target = std::move(*lease(*c, k.target, k.target_cached));
      Statement source = std::move(*lease(*c, k.source, k.source_cached));
      target = std::move(source);
      EXPECT_FALSE(source);
      EXPECT_EQ(first_text(target), expected);
    }
    // Through the result and optional wrappers that hold statements.
    {
      Result<Statement> held = lease(*c, k.target, k.target_cached);
      held = lease(*c, k.source, k.source_cached);
      ASSERT_TRUE(held.has_value());
      EXPECT_EQ(first_text(*held), expected);
      std::optional<Statement> opt = std::move(*lease(*c, k.target, k.target_cached));
      opt = std::move(*lease(*c, k.source, k.source_cached));
      EXPECT_EQ(first_text(*opt), expected);
    }
    // Every cached text still finds its own statement: a second lease of the same text while the
    // first is out is a new one, and giving both back keeps both usable.
    for (std::string_view sql : {k.target, k.source}) {
      sqlite3_stmt* first = nullptr;
      {
        auto a = c->prepare(sql);
        ASSERT_TRUE(a.has_value());
        first = a->handle();
      }
      auto again = c->prepare(sql);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->handle(), first);
      EXPECT_FALSE(first_text(*again).empty());
    }
  }
}

TEST(Db, SelfMoveKeepsTheStatement) {
  auto c = memory();
  for (bool cached : {false, true}) {
    Statement st = std::move(*lease(*c, kLongA, cached));
    Statement& alias = st;
    st = std::move(alias);
    ASSERT_TRUE(st);
    EXPECT_EQ(first_text(st), "first statement with a text well past any small buffer");
  }
}

TEST(Db, PrepareRefusesASecondStatement) {
  auto c = memory();
  ASSERT_TRUE(c->exec("CREATE TABLE t(v INTEGER)").has_value());
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    auto two = lease(*c, "INSERT INTO t(v) VALUES (1); DELETE FROM t", cached);
    ASSERT_FALSE(two.has_value());
    EXPECT_NE(two.error().message.find("left over: DELETE FROM t"), std::string::npos) << two.error().message;
    // White space, a closing semicolon and comments after the statement are fine.
    for (std::string_view sql : {"SELECT 1;", "SELECT 1; \n\t", "SELECT 1; -- done", "SELECT 1 /* one */",
                                 "SELECT 1; /* unterminated", "SELECT 1; -- a\n /* b */ \n"}) {
      auto ok = lease(*c, sql, cached);
      EXPECT_TRUE(ok.has_value()) << sql;
    }
    auto hidden = lease(*c, "SELECT 1; -- a\nSELECT 2", cached);
    EXPECT_FALSE(hidden.has_value());
  }
  EXPECT_EQ(**c->query_int64("SELECT count(*) FROM t"), 0);
}

}  // namespace
}  // namespace velmorant::db
