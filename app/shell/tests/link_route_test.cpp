#include "velmorant/shell/links/link_route.hpp"

#include <gtest/gtest.h>

namespace velmorant::shell {
namespace {

TEST(LinkRoute, OnlyWebAddressesReachTheBrowser) {
  const struct {
    const char* url;
    LinkRoute route;
  } cases[] = {
      {"https://example.com/privacy", LinkRoute::browser},
      {"HTTP://example.com", LinkRoute::browser},
      {"mailto:ann@example.com?subject=Hi", LinkRoute::composer},
      {"MAILTO:ann@example.com", LinkRoute::composer},
      {"file:///etc/passwd", LinkRoute::ignored},
      {"smb://server/share", LinkRoute::ignored},
      {"vl-cid:part1", LinkRoute::ignored},
      {"javascript:alert(1)", LinkRoute::ignored},
      {"https://", LinkRoute::ignored},
      {"not a url at all", LinkRoute::ignored},
  };
  for (const auto& c : cases) EXPECT_EQ(linkRoute(QUrl(QString::fromLatin1(c.url))), c.route) << c.url;

  EXPECT_EQ(webAddress("https://tevrin.co/privacy"), QUrl(QStringLiteral("https://tevrin.co/privacy")));
  EXPECT_FALSE(webAddress("tevrin.co/privacy"));
  EXPECT_FALSE(webAddress("https://exa mple.com/"));
  EXPECT_FALSE(webAddress("file:///home"));
}

}  // namespace
}  // namespace velmorant::shell
