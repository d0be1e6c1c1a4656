#include "velmorant/store/documents/label_op.hpp"

#include <gtest/gtest.h>

#include "velmorant/store/foundation/db.hpp"

namespace velmorant::labels {
namespace {

TEST(LabelOpDocument, WritesTheFixedFormAndReadsItBack) {
  struct Case {
    LabelOp op;
    const char* json;
    const char* kind;
  };
  const Case cases[] = {
      {LabelOp{LabelOp::Create{12}}, R"({"op":"create","label":12})", "label_create"},
      {LabelOp{LabelOp::Rename{12, "Receipts"}}, R"({"op":"rename","label":12,"before":"Receipts"})", "label_rename"},
      {LabelOp{LabelOp::Recolour{-4, "red"}}, R"({"op":"recolour","label":-4,"before":"red"})", "label_recolour"},
      {LabelOp{LabelOp::Delete{12}}, R"({"op":"delete","label":12})", "label_delete"},
      {LabelOp{LabelOp::Rename{3, "a \"q\" \\ \xC3\xA9"}}, "{\"op\":\"rename\",\"label\":3,\"before\":\"a \\\"q\\\" \\\\ \xC3\xA9\"}",
       "label_rename"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label_op_to_json(c.op), c.json);
    EXPECT_EQ(c.op.row_kind(), c.kind);
    auto back = parse_label_op(c.json);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.op);
  }
  EXPECT_EQ(outbox::folder_args_to_json(31), R"({"folder":31})");
}

TEST(LabelOpDocument, ReadsEitherFormAndReportsFailures) {
  struct Case {
    const char* json;
    std::optional<LabelOp> expected;
    const char* error;
  };
  const Case cases[] = {
      {R"({"label":12,"op":"delete"})", LabelOp{LabelOp::Delete{12}}, ""},
      {R"({"op":"create","label":12,"before":"x"})", LabelOp{LabelOp::Create{12}}, ""},
      {R"(["rename",12,"Old"])", LabelOp{LabelOp::Rename{12, "Old"}}, ""},
      {" {\"op\" : \"create\" , \"label\" : 1 }\n ", LabelOp{LabelOp::Create{1}}, ""},
      {R"({"op":"rename","label":12})", std::nullopt, "bad label operation: missing field `before` at line 1 column 26"},
      {R"({"label":12})", std::nullopt, "bad label operation: missing field `op` at line 1 column 12"},
      {R"({"op":"create","op":"create","label":1})", std::nullopt, "bad label operation: duplicate field `op` at line 1 column 19"},
      {R"({"op":"create"})", std::nullopt, "bad label operation: missing field `label` at line 1 column 15"},
      {R"({"op":"Rename","label":1})", std::nullopt,
       "bad label operation: unknown variant `Rename`, expected one of `create`, `rename`, `recolour`, `delete` at line 1 column 14"},
      {R"({"op":"create","label":"1"})", std::nullopt,
       "bad label operation: invalid type: string \"1\", expected i64 at line 1 column 27"},
      {R"({"op":"create","label":1,"label":2})", std::nullopt, "bad label operation: duplicate field `label` at line 1 column 35"},
      {R"("create")", std::nullopt,
       "bad label operation: invalid type: string \"create\", expected internally tagged enum LabelOp at line 1 column 8"},
      {R"(["rename",12])", std::nullopt,
       "bad label operation: invalid length 1, expected struct variant LabelOp::Rename with 2 elements at line 1 column 13"},
      {R"({"op":"delete","label":12}x)", std::nullopt, "bad label operation: trailing characters at line 1 column 27"},
  };
  for (const Case& c : cases) {
    auto r = parse_label_op(c.json);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().message;
      EXPECT_EQ(*r, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_TRUE(r.error().is_store());
      EXPECT_EQ(r.error().message, c.error) << c.json;
    }
  }
}

// The outbox hands `before` on with json_set and matches `label` as an integer.
TEST(LabelOpDocument, SqlRewritesBeforeAndMatchesLabelInPlace) {
  auto conn = db::Connection::open("", db::OpenMode::Memory);
  ASSERT_TRUE(conn.has_value());
  auto& c = **conn;
  ASSERT_TRUE(c.exec("CREATE TABLE p(id INTEGER PRIMARY KEY, args TEXT NOT NULL)").has_value());
  ASSERT_TRUE(c.execute("INSERT INTO p(id, args) VALUES (1, ?1)", label_op_to_json(LabelOp{LabelOp::Rename{-12, "Old"}})).has_value());
  ASSERT_TRUE(c.execute("UPDATE p SET args = json_set(args, '$.before', ?1) WHERE json_extract(args, '$.label') = ?2",
                        "Ne\"w \xC3\xA9", std::int64_t{-12})
                  .has_value());
  ASSERT_EQ(c.changes(), 1);
  auto label = c.query_int64("SELECT json_extract(args, '$.label') FROM p WHERE id = 1");
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(*label, std::optional<std::int64_t>(-12));
  auto args = c.query_text("SELECT args FROM p WHERE id = 1");
  ASSERT_TRUE(args.has_value() && args->has_value());
  auto op = parse_label_op(**args);
  ASSERT_TRUE(op.has_value()) << op.error().message;
  EXPECT_EQ(*op, (LabelOp{LabelOp::Rename{-12, "Ne\"w \xC3\xA9"}}));
}

}  // namespace
}  // namespace velmorant::labels
