#include "velmorant/store/documents/message_state.hpp"

#include <gtest/gtest.h>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::outbox {
namespace {

using MS = MessageState;

std::string read_error(std::string_view text) {
  auto r = parse_inverse_json(text);
  return r ? "ok" : r.error().text();
}

TEST(MessageStateDocument, WritesTheFixedFormAndReadsItBack) {
  struct Case {
    const char* name;
    MessageStateMap map;
    const char* json;
  };
  const Case cases[] = {
      {"empty", {}, "{}"},
      {"two flags",
       {{101, MS{MS::Flag{false}}}, {102, MS{MS::Flag{true}}}},
       R"({"101":{"kind":"flag","value":false},"102":{"kind":"flag","value":true}})"},
      {"ids ascending numerically",
       {{10, MS{MS::Read{true}}}, {-3, MS{MS::Containers{{17, 4, 4}}}}, {9, MS{MS::Labels{}}}},
       R"({"-3":{"kind":"containers","ids":[4,17]},"9":{"kind":"labels","ids":[]},"10":{"kind":"read","value":true}})"},
      {"drafts",
       {{1, MS{MS::Draft{}}}, {2, MS{MS::Draft{"r\"\\\xC3\xA9\n"}}}},
       "{\"1\":{\"kind\":\"draft\",\"remote_id\":null},\"2\":{\"kind\":\"draft\",\"remote_id\":\"r\\\"\\\\\xC3\xA9\\n\"}}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inverse_to_json(c.map), c.json) << c.name;
    auto back = parse_inverse_json(c.json);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().text();
    EXPECT_EQ(*back, c.map) << c.name;
  }
}

TEST(MessageStateDocument, ReadsTheOtherAcceptedForms) {
  struct Case {
    const char* name;
    const char* json;
    MessageStateMap expected;
  };
  const Case cases[] = {
      {"white space and kind last", " {\n \"5\" : { \"value\" : true , \"kind\" : \"read\" } }\n", {{5, MS{MS::Read{true}}}}},
      {"set with repeats in any order", R"({"1":{"kind":"labels","ids":[5,1,5]}})", {{1, MS{MS::Labels{{1, 5}}}}}},
      {"draft without remote_id", R"({"1":{"kind":"draft"}})", {{1, MS{MS::Draft{}}}}},
      {"unknown member skipped", R"({"1":{"kind":"flag","extra":{"a":[1,[2]]},"value":true}})", {{1, MS{MS::Flag{true}}}}},
      {"member of another variant skipped", R"({"1":{"kind":"read","ids":[1],"value":false}})", {{1, MS{MS::Read{false}}}}},
      {"array form", R"({"1":["read",true],"2":["containers",[3]],"3":["draft"]})",
       {{1, MS{MS::Read{true}}}, {2, MS{MS::Containers{{3}}}}, {3, MS{MS::Draft{}}}}},
      {"repeated id keeps the later state", R"({"7":{"kind":"read","value":true},"7":{"kind":"flag","value":true}})",
       {{7, MS{MS::Flag{true}}}}},
  };
  for (const Case& c : cases) {
    auto r = parse_inverse_json(c.json);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(MessageStateDocument, FailuresNameTheProblem) {
  struct Case {
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 2"},
      {R"({"1":{"kind":"unread","value":true}})",
       "unknown variant `unread`, expected one of `containers`, `read`, `flag`, `labels`, `draft` at line 1 column 21"},
      {R"({"1":{"value":true}})", "missing field `kind` at line 1 column 19"},
      {R"({"1":{"kind":"read","kind":"read","value":true}})", "duplicate field `kind` at line 1 column 26"},
      {R"({"1":{"kind":"read"}})", "missing field `value` at line 1 column 20"},
      {R"({"1":{"kind":"containers"}})", "missing field `ids` at line 1 column 26"},
      {R"({"1":{"kind":"read","value":true,"value":false}})", "duplicate field `value` at line 1 column 47"},
      {R"({"1":{"kind":"flag","value":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 30"},
      {R"({"1":{"kind":"labels","ids":["4"]}})", "invalid type: string \"4\", expected i64 at line 1 column 34"},
      {R"({"1":{"kind":"labels","ids":4}})", "invalid type: integer `4`, expected a sequence at line 1 column 30"},
      {R"({"1":"read"})", "invalid type: string \"read\", expected internally tagged enum MessageState at line 1 column 11"},
      {R"({"1":["read"]})", "invalid length 0, expected struct variant MessageState::Read with 1 element at line 1 column 13"},
      {R"({"007":{"kind":"read","value":true}})", "invalid number at line 1 column 6"},
      {R"({" 7":{"kind":"read","value":true}})", "invalid value: expected key to be a number in quotes at line 1 column 5"},
      {R"({"7a":{"kind":"read","value":true}})", "expected `\"` at line 1 column 5"},
      {"{},", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.json), c.expected) << c.json;
  }
}

// SQL walks the stored maps in place: the containers states' ids must be JSON numbers.
TEST(MessageStateDocument, SqlFindsContainersInPlace) {
  auto conn = db::Connection::open("", db::OpenMode::Memory);
  ASSERT_TRUE(conn.has_value());
  auto& c = **conn;
  ASSERT_TRUE(c.exec("CREATE TABLE p(id INTEGER PRIMARY KEY, args TEXT NOT NULL)").has_value());
  MessageStateMap into31{{5, MS{MS::Containers{{31, 2}}}}, {6, MS{MS::Read{true}}}};
  MessageStateMap elsewhere{{5, MS{MS::Labels{{31}}}}, {7, MS{MS::Containers{{3}}}}};
  ASSERT_TRUE(c.execute("INSERT INTO p(id, args) VALUES (?1, ?2)", 1, inverse_to_json(into31)).has_value());
  ASSERT_TRUE(c.execute("INSERT INTO p(id, args) VALUES (?1, ?2)", 2, inverse_to_json(elsewhere)).has_value());
  constexpr std::string_view kSql =
      "SELECT DISTINCT p.id FROM p, json_each(p.args) m, json_each(m.value, '$.ids') c "
      "WHERE json_extract(m.value, '$.kind') = 'containers' AND c.value = ?1 ORDER BY p.id DESC";
  auto st = c.prepare(kSql);
  ASSERT_TRUE(st.has_value());
  st->bind(1, std::int64_t{31});
  auto ids = db::collect_ids(*st);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{1}));
}

TEST(MessageStateDocument, IdListsBindToJsonEach) {
  auto conn = db::Connection::open("", db::OpenMode::Memory);
  ASSERT_TRUE(conn.has_value());
  auto& c = **conn;
  ASSERT_TRUE(c.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, email TEXT)").has_value());
  ASSERT_TRUE(c.exec("INSERT INTO t(id, email) VALUES (7, 'A@x.org'), (12, 'b@x.org'), (40, 'c@x.org')").has_value());
  auto select = [&](const std::vector<std::int64_t>& ids, const std::vector<std::string>& skip) {
    auto st = c.prepare(
        "SELECT id FROM t WHERE id IN (SELECT value FROM json_each(?1)) "
        "AND lower(email) NOT IN (SELECT lower(value) FROM json_each(?2)) ORDER BY id");
    EXPECT_TRUE(st.has_value());
    st->bind(1, json::ids_to_json(ids)).bind(2, json::strings_to_json(skip));
    return *db::collect_ids(*st);
  };
  EXPECT_EQ(select({12, 7, 40}, {}), (std::vector<std::int64_t>{7, 12, 40}));
  EXPECT_EQ(select({12, 7, 40}, {"a@X.org"}), (std::vector<std::int64_t>{12, 40}));
  EXPECT_TRUE(select({}, {}).empty());
}

}  // namespace
}  // namespace velmorant::outbox
