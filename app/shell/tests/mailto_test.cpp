#include "velmorant/shell/session/mailto.hpp"

#include <gtest/gtest.h>

namespace velmorant::shell {
namespace {

using Addresses = std::vector<std::string>;

TEST(Mailto, ReadsRecipientsSubjectAndBody) {
  const struct {
    const char* link;
    Addresses to, cc, bcc;
    std::string subject, body;
  } cases[] = {
      {"mailto:ann@example.com", {"ann@example.com"}, {}, {}, "", ""},
      {"MAILTO:ann@example.com,%20bob@example.com", {"ann@example.com", "bob@example.com"}, {}, {}, "", ""},
      {"mailto:?to=ann@example.com&cc=c@example.com&bcc=b@example.com&to=d@example.com",
       {"ann@example.com", "d@example.com"}, {"c@example.com"}, {"b@example.com"}, "", ""},
      {"mailto:ann@example.com?Subject=Hi%20there&BODY=Line%201%0D%0ALine%202",
       {"ann@example.com"}, {}, {}, "Hi there", "Line 1\nLine 2"},
      {"mailto:a@example.com?subject=one&subject=two&body=x+y", {"a@example.com"}, {}, {}, "one", "x+y"},
      {"mailto:a@example.com?subject=caf%C3%A9%0AInjected:%20yes", {"a@example.com"}, {}, {}, "café Injected: yes", ""},
      {"mailto:a@example.com?body=a&&subject=s#fragment", {"a@example.com"}, {}, {}, "s", "a"},
      {"mailto:", {}, {}, {}, "", ""},
  };
  for (const auto& c : cases) {
    const auto link = parseMailto(c.link);
    ASSERT_TRUE(link) << c.link << ": " << link.error();
    EXPECT_EQ(link->to, c.to) << c.link;
    EXPECT_EQ(link->cc, c.cc) << c.link;
    EXPECT_EQ(link->bcc, c.bcc) << c.link;
    EXPECT_EQ(link->subject, c.subject) << c.link;
    EXPECT_EQ(link->body, c.body) << c.link;
  }
}

// Fields that would attach files or set other headers are left out and named.
TEST(Mailto, LeavesOutAttachmentsAndOtherHeaders) {
  const auto link = parseMailto(
      "mailto:ann@example.com?subject=Hi&attach=/etc/passwd&Attachment=file:///home/u/.ssh/id_rsa"
      "&in-reply-to=%3Cx@y%3E&X-Mailer=z");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->to, Addresses{"ann@example.com"});
  EXPECT_EQ(link->subject, "Hi");
  EXPECT_EQ(link->body, "");
  EXPECT_EQ(link->ignoredFields, (Addresses{"attach", "attachment", "in-reply-to", "x-mailer"}));
}

TEST(Mailto, RefusesBadLinksWithAReason) {
  const struct {
    std::string link;
    const char* error;
  } cases[] = {
      {"http://example.com", "not a mailto: link"},
      {"mail", "not a mailto: link"},
      {"mailto:a@example.com?subject=%4", "the link has a broken %-escape"},
      {"mailto:a@example.com?subject=%zz", "the link has a broken %-escape"},
      {"mailto:a%", "the link has a broken %-escape"},
      {"mailto:a@example.com?body=%FF%FE", "the link's text is not UTF-8"},
      {"mailto:a@example.com?body=%C0%AF", "the link's text is not UTF-8"},
      {"mailto:a%0D%0ABcc:%20x@evil.example", "an address holds a control character"},
      {"mailto:a@example.com?body=" + std::string(kMaxMailtoLength, 'x'), "the link is too long"},
  };
  for (const auto& c : cases) {
    const auto link = parseMailto(c.link);
    ASSERT_FALSE(link) << c.link.substr(0, 60);
    EXPECT_EQ(link.error(), c.error) << c.link.substr(0, 60);
  }
}

}  // namespace
}  // namespace velmorant::shell
