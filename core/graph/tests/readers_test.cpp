#include <gtest/gtest.h>

#include "readers.hpp"

namespace velmorant::graph {
namespace {

Json doc(std::string_view text) {
  auto d = gjson::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d ? std::move(*d) : Json();
}

TEST(GraphReaders, DeltaPageSortsElementsIntoRemovalsUpdatesAndMessages) {
  Json page = doc(R"({"@odata.nextLink":"https://x/next","@odata.deltaLink":"https://x/delta","value":[
    {"id":"a","@removed":{"reason":"deleted"},"receivedDateTime":"2024-01-01T00:00:00Z"},
    {"id":"b","isRead":false,"changeKey":"k2"},
    {"id":"c","receivedDateTime":"2024-01-02T03:04:05Z","subject":"Hi","from":{"emailAddress":{"address":"x@y","name":""}},
     "isRead":true,"flag":{"flagStatus":"flagged"},"categories":["Red",5,"Blue"],"conversationId":"conv",
     "internetMessageId":" <<m1@x>> ","inferenceClassification":"Focused","hasAttachments":true,"bodyPreview":"pre",
     "isDraft":false,"changeKey":"k3"},
    {"id":"d","receivedDateTime":"not a date","parentFolderId":"other","flag":{},"categories":"x","inferenceClassification":"other"},
    {"id":"e","flag":{"status":"x"},"categories":"x"},
    {"id":"f","flag":{"flagStatus":"complete"},"categories":["L"],"parentFolderId":"p"},
    {"receivedDateTime":"2024-01-01T00:00:00Z"},
    {"id":7},
    "text"
  ]})");
  auto result = read_delta_page("inbox", page);
  ASSERT_TRUE(result.has_value());
  const ContainerPage& p = *result;
  EXPECT_EQ(p.next, PageCursor::more("https://x/next"));
  EXPECT_EQ(p.container, "inbox");
  EXPECT_EQ(p.to_locate, std::vector<std::string>{"a"});
  ASSERT_EQ(p.updates.size(), 3U);
  EXPECT_EQ(p.updates[0], (MessageUpdate{"b", {}, {}, false, {}, {}}));
  EXPECT_EQ(p.updates[1], (MessageUpdate{"e", {}, {}, {}, {}, {}}));
  EXPECT_EQ(p.updates[2], (MessageUpdate{"f", std::vector<std::string>{"p"}, std::vector<std::string>{"L"}, {}, false, {}}));
  ASSERT_EQ(p.messages.size(), 2U);
  const RemoteMessage& c = p.messages[0];
  EXPECT_EQ(c.remote_id, "c");
  EXPECT_EQ(c.containers, std::vector<std::string>{"inbox"});
  EXPECT_EQ(c.date, 1704164645000);
  EXPECT_EQ(c.message_id, "m1@x");
  EXPECT_EQ(c.sender, (MailAddress{"x@y", std::nullopt}));
  EXPECT_EQ(c.labels, (std::vector<std::string>{"Red", "Blue"}));
  EXPECT_EQ(c.flag_state, kFlagFlagged);
  EXPECT_EQ(c.focused, true);
  EXPECT_TRUE(c.read && c.has_attachments && !c.draft);
  EXPECT_EQ(c.provider_thread_id, "conv");
  const RemoteMessage& d = p.messages[1];
  EXPECT_EQ(d.date, 0);
  EXPECT_EQ(d.containers, std::vector<std::string>{"other"});
  EXPECT_EQ(d.flag_state, kFlagNone);
  EXPECT_TRUE(d.labels.empty());
  EXPECT_EQ(d.focused, false);
  EXPECT_FALSE(d.sender.has_value());
  EXPECT_EQ(p.draft_versions, (std::vector<DraftVersion>{{"b", "k2"}, {"c", "k3"}}));
}

TEST(GraphReaders, DeltaPageWithoutLinksOrOfTheWrongShape) {
  Json none = doc(R"({"value":[]})");
  EXPECT_EQ(read_delta_page("f", none).error(), ProviderError::transient("delta response without a next or delta link"));
  Json done = doc(R"({"@odata.deltaLink":"https://x/d","value":{"id":"a"}})");
  auto page = read_delta_page("f", done);
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->next.is_done());
  EXPECT_TRUE(page->messages.empty() && page->updates.empty());
  Json links_wrong = doc(R"({"@odata.nextLink":5,"@odata.deltaLink":"https://x/d"})");
  EXPECT_EQ(read_next_link(links_wrong), PageCursor::done("https://x/d"));
}

TEST(GraphReaders, SearchKeepsOnlyWholeMessagesInAnEmptyFolder) {
  Json value = doc(R"([{"id":"a","receivedDateTime":"2024-01-01T00:00:00Z"},{"id":"b"},{"id":"c","@removed":{}}])");
  auto messages = keep_full_messages(value);
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0].containers, std::vector<std::string>{""});
}

TEST(GraphReaders, HeadersFromRecipientsAndInternetHeaders) {
  Json m = doc(R"({"@odata.type":"#microsoft.graph.eventMessageRequest",
    "toRecipients":[{"emailAddress":{"address":"a@x","name":"A"}},{"emailAddress":{"name":"no address"}},7],
    "ccRecipients":"x","replyTo":[{"emailAddress":{"address":"r@x"}}],
    "internetMessageHeaders":[{"name":"list-id","value":"one"},{"name":"LIST-ID","value":"two"},
      {"name":"References","value":"<id1>  <id2>\t<>"},{"name":"In-Reply-To","value":" <id3> <id4>"},
      {"name":"List-Unsubscribe-Post","value":"x"},{"name":"Precedence","value":"bulk"},{"name":5,"value":"x"},
      {"name":"Auto-Submitted"}]})");
  const MessageHeaders h = read_headers(m);
  EXPECT_TRUE(h.has_invite);
  EXPECT_EQ(h.to, (std::vector<MailAddress>{{"a@x", "A"}}));
  EXPECT_TRUE(h.cc.empty());
  EXPECT_EQ(h.reply_to, (std::vector<MailAddress>{{"r@x", std::nullopt}}));
  EXPECT_EQ(h.list_id, "two");
  EXPECT_EQ(h.references, (std::vector<std::string>{"id1", "id2"}));
  EXPECT_EQ(h.in_reply_to, "id3");
  EXPECT_EQ(h.precedence, "bulk");
  EXPECT_EQ(h.auto_submitted, "");
  EXPECT_FALSE(h.list_unsubscribe.has_value());

  const std::vector<std::pair<const char*, std::optional<std::string>>> in_reply_to = {
      {"   ", std::nullopt}, {"<>", std::string()}, {"<a> <b>", std::string("a")}};
  for (const auto& [value, expected] : in_reply_to) {
    Json one = Json{{"internetMessageHeaders", Json::array({Json{{"name", "In-Reply-To"}, {"value", value}}})}};
    EXPECT_EQ(read_headers(one).in_reply_to, expected) << value;
  }
  EXPECT_FALSE(read_headers(doc(R"({"@odata.type":"#microsoft.graph.eventMessageResponse"})")).has_invite);
}

TEST(GraphReaders, BodiesAndAttachments) {
  Json m = doc(R"({"body":{"contentType":"TEXT","content":"a < b"},"attachments":[
    {"id":"1","name":"a.pdf","contentType":"application/pdf","size":12,"isInline":false,"contentId":"<img01>"},
    {"id":"2","contentId":"<>","size":-5},{"id":"3","size":1.5,"isInline":"yes"},{"name":"no id"}]})");
  MessageBody b = read_body("m1", m);
  EXPECT_FALSE(b.is_html);
  EXPECT_EQ(b.content, "a < b");
  ASSERT_EQ(b.attachments.size(), 3U);
  EXPECT_EQ(b.attachments[0], (RemoteAttachment{"1", "a.pdf", "application/pdf", 12, "img01", false}));
  EXPECT_EQ(b.attachments[1], (RemoteAttachment{"2", "", "application/octet-stream", 0, std::nullopt, false}));
  EXPECT_EQ(b.attachments[2].size, 0U);
  for (const char* type : {R"({"body":{"contentType":"html"}})", R"({"body":{"contentType":"text/plain"}})", R"({"body":{}})", "{}"}) {
    Json x = doc(type);
    EXPECT_TRUE(read_body("x", x).is_html) << type;
  }
  EXPECT_EQ(body_html(doc(R"({"body":{"contentType":"html","content":"<p>x</p>"}})")), "<p>x</p>");
  EXPECT_NE(body_html(doc(R"({"body":{"contentType":"text","content":"a<b"}})")).find("a&lt;b"), std::string::npos);
  EXPECT_EQ(required_id(doc(R"({"id":5})")).error(), ProviderError::transient("response without an id"));
  EXPECT_EQ(read_attachment_listing(doc(R"({"value":[{"id":"1","name":"a","size":3},{"id":"2","name":"b","isInline":true},
    {"id":"3"},{"id":"4","name":"d","size":-1}]})")),
            (std::vector<ListedAttachment>{{"1", "a", 3}, {"4", "d", 0}}));
}

TEST(GraphReaders, CategoriesAndTheirColours) {
  EXPECT_EQ(category_colour("PRESET7"), LabelColour::sky);
  EXPECT_EQ(category_colour("preset24"), LabelColour::pink);
  EXPECT_EQ(category_colour("none"), LabelColour::grey);
  EXPECT_EQ(category_colour("preset25"), std::nullopt);
  EXPECT_EQ(category_colour("preset07"), std::nullopt);
  EXPECT_EQ(category_colour("preset0000000000000"), std::nullopt);
  for (int c = 0; c <= static_cast<int>(LabelColour::grey); ++c) {
    EXPECT_EQ(category_colour(colour_preset(static_cast<LabelColour>(c))), static_cast<LabelColour>(c));
  }
  EXPECT_EQ(read_category(doc(R"({"displayName":"   "})")), std::nullopt);
  EXPECT_EQ(read_category(doc(R"({"displayName":" Blue ","color":5})")), (RemoteLabel{" Blue ", " Blue ", false, false, {}}));
  Json list = doc(R"([{"displayName":5},{"displayName":"ÉTÉ","id":"1"},{"displayName":"été","id":"2"}])");
  const Json* found = find_by_display_name(list, "été");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*gjson::string_member(*found, "id"), "1");
}

TEST(GraphReaders, DeepOrBrokenJsonIsRefusedWithAReason) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto d = gjson::parse(deep);
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().find("512"), std::string::npos);
  EXPECT_TRUE(gjson::parse(std::string(512, '[') + std::string(512, ']')).has_value());
  EXPECT_FALSE(gjson::parse(std::string(513, '{')).has_value());
  EXPECT_TRUE(gjson::parse(R"({"a":"[[[[\"[[["})").has_value());
  EXPECT_FALSE(gjson::parse("{\"a\":1} x").has_value());
  EXPECT_FALSE(gjson::parse("{\"a\":\"\xff\"}").has_value());
}

}  // namespace
}  // namespace velmorant::graph
