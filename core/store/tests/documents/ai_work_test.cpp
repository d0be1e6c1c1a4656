#include "velmorant/store/documents/ai_work.hpp"

#include <gtest/gtest.h>

namespace velmorant::ai_work {
namespace {

class AiWorkRows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Connection::open("", db::OpenMode::Memory);
    ASSERT_TRUE(c.has_value());
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_->exec("CREATE TABLE ai_work(message_id INTEGER NOT NULL, task TEXT NOT NULL, "
                            "lane INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(message_id, task))")
                    .has_value());
  }
  void add(std::int64_t id, const char* task, std::int64_t lane, std::int64_t attempts) {
    ASSERT_TRUE(conn_->execute("INSERT INTO ai_work(message_id, task, lane, attempts) VALUES (?1, ?2, ?3, ?4)", id, task,
                               lane, attempts)
                    .has_value());
  }
  Result<std::vector<AiWorkItem>> read_all(std::int64_t min_id = 0) {
    constexpr std::string_view kSql =
        "SELECT message_id, task, lane, attempts FROM ai_work WHERE message_id >= ?1 ORDER BY message_id, task";
    return collect_work_rows(*conn_, kSql, min_id);
  }
  std::unique_ptr<db::Connection> conn_;
};

TEST_F(AiWorkRows, DecodesRowsAndSkipsUnknownTasksAndLanes) {
  add(1, "triage", 1, 0);
  add(2, "Triage", 1, 0);  // letter case counts
  add(3, "summarize", 0, 0);
  add(4, "embed", 6, 0);
  add(5, "summarize", 5, 4294967295);
  add(6, "embed", 3, 2);
  auto items = read_all();
  ASSERT_TRUE(items.has_value()) << items.error().message;
  EXPECT_EQ(*items, (std::vector<AiWorkItem>{{1, AiWorkTask::Triage, 0, 0},
                                             {5, AiWorkTask::Summarize, 4, 4294967295u},
                                             {6, AiWorkTask::Embed, 2, 2}}));
  auto later = read_all(6);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->size(), 1u);
  auto none = read_all(7);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(AiWorkRows, UnreadableColumnsFailTheWholeRead) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"attempts above 32 bits", "INSERT INTO ai_work(message_id, task, lane, attempts) VALUES (9, 'embed', 5, 4294967296)"},
      {"negative attempts", "INSERT INTO ai_work(message_id, task, lane, attempts) VALUES (9, 'embed', 5, -1)"},
      {"lane as text", "INSERT INTO ai_work(message_id, task, lane, attempts) VALUES (9, 'embed', 'x', 0)"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(conn_->exec("DELETE FROM ai_work").has_value());
    add(1, "triage", 1, 0);
    ASSERT_TRUE(conn_->exec(c.sql).has_value()) << c.name;
    auto items = read_all();
    ASSERT_FALSE(items.has_value()) << c.name;
    EXPECT_TRUE(items.error().is_store()) << c.name;
  }
  auto bad_sql = collect_work_rows(*conn_, "SELECT message_id, task, lane, attempts FROM no_such_table ORDER BY 1");
  ASSERT_FALSE(bad_sql.has_value());
  EXPECT_NE(bad_sql.error().message.find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace velmorant::ai_work
