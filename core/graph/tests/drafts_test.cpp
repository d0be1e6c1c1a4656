#include <gtest/gtest.h>

#include "drafts.hpp"
#include "velmorant/graph/kept_state.hpp"

namespace velmorant::graph {
namespace {
using gjson::Json;

OutgoingDraft simple_draft(bool include_quote) {
  OutgoingDraft d;
  d.to = {{"a@x", "A"}};
  d.bcc = {{"b@x", std::nullopt}};
  d.subject = "";
  TextBlock block;
  TextRun run;
  run.text = "Hello";
  block.spans.push_back(run);
  d.document.blocks.push_back(block);
  d.include_quote = include_quote;
  return d;
}

TEST(GraphKeptState, WrittenCompactlyAndReadBack) {
  EXPECT_EQ(write_kept_state(KeptState{}), "{}");
  KeptState s{"<p>\"q\"</p>", {{"a.pdf", 10, "aa", "att-1"}, {"b.pdf", 0, "bb", std::nullopt}}, {"s1"}};
  const std::string text = write_kept_state(s);
  EXPECT_EQ(text,
            R"({"tail":"<p>\"q\"</p>","files":[{"name":"a.pdf","size":10,"sha256":"aa","id":"att-1"},)"
            R"({"name":"b.pdf","size":0,"sha256":"bb"}],"dropped":["s1"]})");
  EXPECT_EQ(read_kept_state(text), s);
  EXPECT_EQ(read_kept_state(" {\"files\":[{\"name\":\"a\",\"size\":1,\"sha256\":\"x\",\"id\":null,\"more\":1}],\"other\":[1]}\n"),
            (KeptState{std::nullopt, {{"a", 1, "x", std::nullopt}}, {}}));
  // The draft's internetMessageId is kept beside its mark; a text without it reads as before.
  KeptState marked;
  marked.mark = "m1";
  marked.message_id = "draft-1.4@example.org";
  EXPECT_EQ(write_kept_state(marked), R"({"mark":"m1","message_id":"draft-1.4@example.org"})");
  EXPECT_EQ(read_kept_state(write_kept_state(marked)), marked);
  EXPECT_EQ(read_kept_state(R"({"mark":"m1"})")->message_id, std::nullopt);
  EXPECT_EQ(read_kept_state(R"({"message_id":5})"), std::nullopt);
}

TEST(GraphKeptState, UnreadableTextsGiveNothing) {
  for (const char* text : {"", "not json", "[1", "[]", "{\"files\":[],\"files\":[]}", "{\"files\":[{\"name\":\"a\",\"size\":1}]}",
                           "{\"files\":[{\"name\":\"a\",\"size\":-1,\"sha256\":\"x\"}]}", "{\"dropped\":[1]}", "{} x",
                           "{\"tail\":5}"}) {
    EXPECT_EQ(read_kept_state(text), std::nullopt) << text;
  }
}

TEST(GraphDraftDocuments, MessageDocumentWithTheTailAroundTheBody) {
  const std::string tail = "<html><BODY class=\"x\"><div>quoted</div></BODY></html>";
  const std::string content = drafts::draft_content(simple_draft(true), tail);
  const auto wrapped = content.find("<div id=\"vl-compose\">");
  ASSERT_NE(wrapped, std::string::npos);
  EXPECT_EQ(content.substr(0, wrapped), "<html><BODY class=\"x\">");
  EXPECT_NE(content.find("</div><div>quoted</div></BODY></html>"), std::string::npos);
  EXPECT_EQ(drafts::draft_content(simple_draft(true), std::string("<p>no body tag</p>")).find("<div id=\"vl-compose\">"), 0U);
  EXPECT_EQ(drafts::draft_content(simple_draft(false), tail).find("quoted"), std::string::npos);

  auto doc = gjson::parse(drafts::message_json(simple_draft(false), std::nullopt));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["subject"], "");
  EXPECT_EQ((*doc)["toRecipients"], Json::parse(R"([{"emailAddress":{"address":"a@x","name":"A"}}])"));
  EXPECT_EQ((*doc)["bccRecipients"], Json::parse(R"([{"emailAddress":{"address":"b@x","name":""}}])"));
  EXPECT_EQ((*doc)["ccRecipients"], Json::array());
  EXPECT_EQ((*doc)["body"]["contentType"], "HTML");
  EXPECT_EQ(doc->size(), 5U);
}

TEST(GraphDraftDocuments, AttachmentDocuments) {
  auto small = gjson::parse(drafts::file_attachment_json("a\".txt", std::nullopt, "hi"));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small, Json::parse(R"({"@odata.type":"#microsoft.graph.fileAttachment","name":"a\".txt",
    "contentType":"application/octet-stream","contentBytes":"aGk="})"));
  EXPECT_EQ(Json::parse(drafts::file_attachment_json("e", "text/plain", ""))["contentBytes"], "");
  EXPECT_EQ(Json::parse(drafts::upload_session_json("big.bin", std::nullopt, 8000000)),
            Json::parse(R"({"AttachmentItem":{"attachmentType":"file","name":"big.bin","size":8000000,
              "contentType":"application/octet-stream"}})"));
}

TEST(GraphDraftMatching, CandidatesByNameAndSizeWithinTheSlack) {
  const std::vector<ListedAttachment> items = {{"1", "a", 5000}, {"2", "a", 1000}, {"3", "b", 1000},
                                               {"4", "a", 5096}, {"5", "a", 999},  {"6", "a", 1000}};
  EXPECT_EQ(drafts::candidates(items, "a", 1000), (std::vector<std::size_t>{1, 5, 0, 3}));
  EXPECT_EQ(drafts::candidates(items, "a", 5000), (std::vector<std::size_t>{0, 3}));
  EXPECT_TRUE(drafts::candidates(items, "c", 1).empty());

  drafts::Split lists = drafts::split_known(items, {{"a", 1000, "x", "2"}, {"q", 1, "y", std::nullopt}});
  EXPECT_EQ(lists.matched, (std::vector<ListedAttachment>{{"2", "a", 1000}}));
  EXPECT_EQ(lists.unmatched.size(), 5U);
  EXPECT_EQ(drafts::take_matching(lists, {"a", 1000, "x", "2"}), (ListedAttachment{"2", "a", 1000}));
  EXPECT_TRUE(lists.matched.empty());
  EXPECT_EQ(drafts::take_matching(lists, {"a", 1000, "x", std::nullopt}), (ListedAttachment{"6", "a", 1000}));
  EXPECT_EQ(drafts::take_matching(lists, {"a", 1000, "x", "2"}), std::nullopt);
}

}  // namespace
}  // namespace velmorant::graph
