// Reading Gmail's resources without the network: label ids, cursors, colours, addresses, encoded
// words, entities, message records and the MIME part walk.
#include <gtest/gtest.h>

#include <utility>

#include "label_ids.hpp"
#include "model.hpp"
#include "provider_impl.hpp"

namespace velmorant::gmail {
namespace {

json::Document parse(std::string_view text) {
  auto doc = json::Document::parse(text);
  EXPECT_TRUE(doc) << text;
  return std::move(*doc);
}

TEST(GmailLabelIds, StateFromLabelIds) {
  const auto s = state_from_label_ids({"UNREAD", "INBOX", "Label_12", "CATEGORY_UPDATES", "STARRED", "OTHER", "Label",
                                       "label_3", "Label_", "DRAFT", "SPAM", "IMPORTANT"});
  EXPECT_FALSE(s.read);
  EXPECT_TRUE(s.flagged);
  EXPECT_TRUE(s.draft);
  EXPECT_EQ(s.containers, (std::vector<std::string>{"INBOX", "DRAFT", "SPAM"}));
  EXPECT_EQ(s.labels, (std::vector<std::string>{"Label_12", "CATEGORY_UPDATES", "Label_", "IMPORTANT"}));
  const auto none = state_from_label_ids({});
  EXPECT_TRUE(none.read && !none.flagged && !none.draft && none.containers.empty() && none.labels.empty());
  EXPECT_EQ(folder_role("SPAM"), ContainerRole::junk);
  EXPECT_FALSE(folder_role("IMPORTANT"));
}

TEST(GmailCursors, ReadAndWrite) {
  EXPECT_EQ(read_cursor("g1:hist:123"), FeedCursor(HistoryCursor{"123", std::nullopt}));
  EXPECT_EQ(read_cursor("g1:hist:123:abc"), FeedCursor(HistoryCursor{"123", std::string("abc")}));
  EXPECT_EQ(read_cursor("g1:list:F:99:0:tok:en"), FeedCursor(ListCursor{true, "99", 0, "tok:en"}));
  EXPECT_EQ(read_cursor("g1:list:f:99:-5:t"), FeedCursor(ListCursor{false, "99", -5, "t"}));
  for (std::string_view bad : {"g1:hist:123:", "g1:hist::x", "g1:hist:12a", "g1:list:x:99:0:t", "g1:list:F:99:zz:t",
                               "g1:list:F:99:0:", "g1:hist", "g1:labels:x:y", "", "\xff\xfe"}) {
    EXPECT_FALSE(read_cursor(bad)) << bad;
  }
  EXPECT_EQ(write_cursor(ListCursor{false, "5", 17, "abc"}), "g1:list:f:5:17:abc");
  EXPECT_EQ(write_cursor(HistoryCursor{"9", std::string("t")}), "g1:hist:9:t");
}

TEST(GmailColours, PaletteAndHueBuckets) {
  struct Case {
    const char* json;
    std::optional<LabelColour> colour;
  };
  const Case cases[] = {
      {R"({"backgroundColor":"#F6C5BE","textColor":"#AC2B16"})", LabelColour::red},
      {R"({"backgroundColor":"#f6c5be","textColor":"#000000"})", LabelColour::red},
      {R"({"backgroundColor":"#ffffff","textColor":"#000000"})", LabelColour::grey},
      {R"({"backgroundColor":"#4a2a10"})", LabelColour::brown},
      {R"({"backgroundColor":"#ff0030"})", LabelColour::red},
      {R"({"backgroundColor":"#1060ff"})", LabelColour::sky},
      {R"({"backgroundColor":"fff"})", std::nullopt},
      {R"({"backgroundColor":"#ggg000"})", std::nullopt},
      {R"({"textColor":"#ac2b16"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(colour_from_gmail(parse(c.json).root()), c.colour) << c.json;
}

TEST(GmailModel, AddressesIdsAndReferences) {
  using model::parse_address_list;
  EXPECT_TRUE(parse_address_list("undisclosed-recipients:;").empty());
  EXPECT_EQ(parse_address_list("Team: a@x.org, \"B, Jr.\" <b@x.org>;"),
            (std::vector<MailAddress>{{"a@x.org", std::nullopt}, {"b@x.org", std::string("B, Jr.")}}));
  EXPECT_EQ(parse_address_list("c@x.org (Comment, here), \"D (x)\" <d@x.org>"),
            (std::vector<MailAddress>{{"c@x.org", std::nullopt}, {"d@x.org", std::string("D (x)")}}));
  EXPECT_EQ(parse_address_list("\"e@x.org\" <e@x.org>, nobody"), (std::vector<MailAddress>{{"e@x.org", std::nullopt}}));
  EXPECT_EQ(parse_address_list("=?UTF-8?B?Sm9zw6k=?= <j@x.org>"), (std::vector<MailAddress>{{"j@x.org", std::string("José")}}));
  EXPECT_FALSE(model::parse_message_id(" <> "));
  EXPECT_EQ(model::parse_message_id(" <a@b> "), "a@b");
  EXPECT_EQ(model::parse_references("<a@b> <c@d>"), (std::vector<std::string>{"a@b", "c@d"}));
  EXPECT_EQ(model::parse_references("a@b  c@d"), (std::vector<std::string>{"a@b", "c@d"}));
}

TEST(GmailModel, EncodedWordsCharsetsAndEntities) {
  struct Case {
    std::string in, out;
  };
  const Case words[] = {
      {"=?UTF-8?B?SGk=?= =?UTF-8?Q?_there?=", "Hi there"},
      {"plain text", "plain text"},
      {"=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
      {"=?UTF-8?B?***?=", "=?UTF-8?B?***?="},
      {"=?unknown?Q?caf=C3=A9?=", "café"},
      {"=?utf-8*en?Q?ok?=", "ok"},
      {"=?iso-8859-1?Q?caf=E9?= x", "café x"},
      {"=?latin1?Q?=80?=", "€"},
      {"=?UTF-8?Q?=FF?=", "\xEF\xBF\xBD"},
      {"=?replacement?Q?abc?=", "\xEF\xBF\xBD"},
  };
  for (const auto& c : words) EXPECT_EQ(model::decode_words(c.in), c.out) << c.in;

  EXPECT_EQ(model::decode_text("utf-8", std::string_view("\xFF\xFE" "a\0b\0", 6)), "ab");
  EXPECT_EQ(model::decode_entities("a &amp; &lt; &#39; &nbsp; &AMP; &zz; &#xD800; &#x41;"),
            "a & < ' \xC2\xA0 &AMP; &zz; &#xD800; A");
  EXPECT_EQ(model::encode_segment("a b:é~"), "a%20b%3A%C3%A9~");
}

TEST(GmailModel, MessageRecords) {
  const auto doc = parse(R"({"id":"m1","threadId":"","labelIds":["UNREAD","INBOX",5,"STARRED"],"snippet":"a &amp; b",
    "internalDate":"+42","payload":{"mimeType":"Multipart/Mixed","headers":[
      {"name":"from","value":"A <a@x.org>, b@x.org"},{"name":"To","value":"c@x.org"},{"name":"Cc","value":"d@x.org"},
      {"name":"Subject","value":"=?UTF-8?B?SGk=?= there"},{"name":"Message-ID","value":"<id@x>"},
      {"name":"References","value":"<r1@x> <r2@x>"},{"name":"Content-Type","value":"  Text/Calendar; x"}]}})");
  const auto m = model::read_message(doc.root());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->provider_thread_id, "");
  EXPECT_EQ(m->date, 42);
  EXPECT_EQ(m->sender, (MailAddress{"a@x.org", std::string("A")}));
  EXPECT_EQ(m->recipients, (std::vector<MailAddress>{{"c@x.org", std::nullopt}, {"d@x.org", std::nullopt}}));
  EXPECT_EQ(m->subject, "Hi there");
  EXPECT_EQ(m->snippet, "a & b");
  EXPECT_TRUE(m->has_attachments);
  EXPECT_FALSE(m->read);
  EXPECT_EQ(m->flag_state, kFlagFlagged);
  EXPECT_EQ(m->references, (std::vector<std::string>{"r1@x", "r2@x"}));
  EXPECT_TRUE(m->headers->has_invite);
  for (std::string_view date : {R"("17e11")", R"("")", R"("-")", "42"}) {
    const auto d = parse(std::string(R"({"id":"x","internalDate":)") + std::string(date) + "}");
    EXPECT_EQ(model::read_message(d.root())->date, 0) << date;
  }
  EXPECT_FALSE(model::read_message(parse(R"({"payload":{}})").root()));
}

TEST(GmailPartWalk, BodyAttachmentsAndInlineParts) {
  const auto doc = parse(R"({"mimeType":"multipart/mixed","parts":[
    {"mimeType":"multipart/alternative","parts":[
      {"partId":"0.0","mimeType":"text/plain","body":{"data":"dGV4dA"}},
      {"partId":"0.1","mimeType":"text/html","headers":[{"name":"Content-Type","value":"text/html; charset=\"iso-8859-1\""}],
       "body":{"data":"PHA-aGk8L3A-"}},
      {"partId":"0.2","mimeType":"text/html","body":{"data":"eA"}}]},
    {"partId":"1","mimeType":"image/png","headers":[{"name":"Content-ID","value":"<Logo@X>"}],"body":{"attachmentId":"A1","size":3}},
    {"partId":"2","mimeType":"text/plain","headers":[{"name":"Content-Disposition","value":"Attachment; filename=\"\"; filename=notes.txt"}],"body":{"size":4}},
    {"partId":"3","mimeType":"message/rfc822","parts":[{"partId":"3.0","mimeType":"text/plain"}],"body":{"size":9}},
    {"partId":"4","mimeType":"application/pdf","body":{"size":0}},
    {"partId":"5","body":{"size":10}},
    {"mimeType":"image/gif","filename":"lost.gif","body":{"size":1}},
    {"partId":"6","mimeType":"text/calendar","body":{"size":5}}]})");
  auto walk = model::walk_parts(doc.root());
  ASSERT_TRUE(walk.body);
  EXPECT_TRUE(walk.body->is_html);
  EXPECT_EQ(walk.body->charset, "iso-8859-1");
  EXPECT_EQ(std::get<std::string>(walk.body->data), "<p>hi</p>");
  EXPECT_TRUE(walk.has_calendar);
  std::vector<std::string> names;
  for (const auto& a : walk.attachments) names.push_back(a.remote_id + ":" + a.filename + ":" + a.mime);
  EXPECT_EQ(names, (std::vector<std::string>{"1:image:image/png", "2:notes.txt:text/plain", "3:message.eml:message/rfc822",
                                             "5:attachment:application/octet-stream"}));
  EXPECT_EQ(walk.attachment_ids, (std::vector<std::pair<std::string, std::string>>{{"1", "A1"}}));
  model::mark_inline(walk.attachments, "<img src=\"CID:logo@x\">");
  EXPECT_TRUE(walk.attachments[0].is_inline);
  EXPECT_FALSE(walk.attachments[1].is_inline);
  EXPECT_NE(model::find_part(doc.root(), "0.2"), nullptr);
  EXPECT_EQ(model::find_part(doc.root(), "9"), nullptr);
}

TEST(GmailPartWalk, DeepTreesDoNotExhaustTheStack) {
  // Deeper than the JSON reader takes: refused as bad JSON, never a crash.
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += R"({"mimeType":"multipart/mixed","parts":[)";
  EXPECT_FALSE(json::Document::parse(deep));
  // As deep as it takes: walked without recursion.
  std::string nested = R"({"partId":"x","mimeType":"text/plain","body":{"data":"eA"}})";
  for (int i = 0; i < 60; ++i) nested = R"({"mimeType":"multipart/mixed","parts":[)" + nested + "]}";
  auto doc = json::Document::parse(nested);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_TRUE(model::walk_parts(doc->root()).body);
}

}  // namespace
}  // namespace velmorant::gmail
