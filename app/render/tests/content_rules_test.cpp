/*
 * Pins down the two rule lists that decide what a mail page may load: their exact JSON, their
 * identifiers and sizes once compiled, and their verdict on an address and resource type. The
 * second list is the first plus one exception for https images, so most addresses get the same
 * verdict from both. The last test feeds malformed lists to the parser and expects an error, not a
 * partial list.
 */
#include "velmorant/render/content_rules.hpp"

#include <gtest/gtest.h>

namespace velmorant::render {
namespace {

TEST(ContentRules, TextsAreExact) {
  const QString all = blockAllRulesJson();
  EXPECT_EQ(all.size(), 432);
  EXPECT_EQ(all,
            R"([{"trigger":{"url-filter":"^http:"},"action":{"type":"block"}},{"trigger":{"url-filter":"^https:"},"action":{"type":"block"}},{"trigger":{"url-filter":"^ws:"},"action":{"type":"block"}},{"trigger":{"url-filter":"^wss:"},"action":{"type":"block"}},{"trigger":{"url-filter":"^ftp:"},"action":{"type":"block"}},{"trigger":{"url-filter":"^file:"},"action":{"type":"block"}},{"trigger":{"url-filter":"^blob:"},"action":{"type":"block"}}])");
  const QString images = httpsImagesRulesJson();
  EXPECT_EQ(images.size(), 537);
  // Drops the closing bracket of the first list and appends an eighth rule. That rule has to stay
  // last, since `ignore-previous-rules` cancels only the rules before it.
  EXPECT_EQ(images, all.left(all.size() - 1) +
                        R"(,{"trigger":{"url-filter":"^https:","resource-type":["image"]},"action":{"type":"ignore-previous-rules"}}])");
}

TEST(ContentRules, CompileGivesBothListsUnderTheirIdentifiers) {
  auto rules = CompiledContentRules::compile();
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(rules->list->identifier(), "co.tevrin.velmorant.mail-network-block.v1");
  EXPECT_EQ(rules->list->size(), 7u);
  EXPECT_EQ(rules->remoteImagesList->identifier(), "co.tevrin.velmorant.mail-network-block-https-images.v1");
  EXPECT_EQ(rules->remoteImagesList->size(), 8u);
}

struct BlockCase {
  const char* url;
  const char* type;
  bool blockAll;
  bool httpsImages;
};

TEST(ContentRules, WhatEachListBlocks) {
  const BlockCase cases[] = {
      {"http://127.0.0.1/a.png", "image", true, true},
      {"https://example.test/a.png", "image", true, false},
      {"HTTPS://example.test/a.png", "image", true, false},
      {"https://example.test/a.css", "style-sheet", true, true},
      {"https://example.test/a.js", "script", true, true},
      {"https://example.test/a.woff", "font", true, true},
      {"https://example.test/frame", "document", true, true},
      {"https://example.test/api", "fetch", true, true},
      {"https://example.test/ping", "ping", true, true},
      {"ws://example.test/socket", "websocket", true, true},
      {"wss://example.test/socket", "websocket", true, true},
      {"ftp://example.test/a.png", "image", true, true},
      {"file:///etc/passwd", "image", true, true},
      {"blob:https://example.test/1", "image", true, true},
      {"data:image/png;base64,AAAA", "image", false, false},
      {"vl-cid:token/part", "image", false, false},
  };
  auto rules = CompiledContentRules::compile();
  ASSERT_TRUE(rules.has_value());
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " as " + c.type);
    EXPECT_EQ(rules->list->blocks(QUrl(c.url), c.type), c.blockAll);
    EXPECT_EQ(rules->remoteImagesList->blocks(QUrl(c.url), c.type), c.httpsImages);
  }
}

TEST(ContentRules, BadListsDoNotCompile) {
  // Each text has its own fault: no JSON, an object in place of the array, no `url-filter`, an
  // unclosed group, an unknown action, an unknown resource type, and a resource type that is not
  // in an array.
  const char* bad[] = {
      "",
      "{}",
      R"([{"trigger":{},"action":{"type":"block"}}])",
      R"([{"trigger":{"url-filter":"^(http"},"action":{"type":"block"}}])",
      R"([{"trigger":{"url-filter":"^http:"},"action":{"type":"explode"}}])",
      R"([{"trigger":{"url-filter":"^http:","resource-type":["picture"]},"action":{"type":"block"}}])",
      R"([{"trigger":{"url-filter":"^http:","resource-type":"image"},"action":{"type":"block"}}])",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto list = ContentRuleList::parse("test", text);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().kind, RenderingError::Kind::rulesDidNotCompile);
    EXPECT_TRUE(list.error().description.startsWith("test: "));
  }
}

}  // namespace
}  // namespace velmorant::render
