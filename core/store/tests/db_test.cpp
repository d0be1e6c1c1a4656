#include "velmorant/store/db.hpp"
#include "velmorant/store/docs/json_writer.hpp"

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

TEST(Db, InvalidUtf8TextFailsCheckedRead) {
  auto c = memory();
  auto st = c->prepare("SELECT CAST(x'c328' AS TEXT)");
  ASSERT_TRUE(*st->step());
  EXPECT_FALSE(st->get_text(0).has_value());
}

}  // namespace
}  // namespace velmorant::db
