#include "velmorant/curl/library.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmorant/testing/library_refusals.hpp"

namespace velmorant::curl {
namespace {

TEST(CurlLibrary, ALibraryThatIsNotCurlIsRefusedWithItsName) {
  velmorant::testing::expect_other_libraries_refused([](const char* soname) { return load(soname); }, "HTTP library",
                                                    "curl_global_init");
}

TEST(CurlLibrary, TheBuildsLibraryLoadsOnceWithEveryFunction) {
  const auto first = library();
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto second = library();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(&api(), *first);

  // Started: a handle and a parsed address work through the table.
  const Library& c = api();
  CURL* easy = c.easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(c.easy_setopt(easy, CURLOPT_URL, "https://example.invalid/"), CURLE_OK);
  c.easy_cleanup(easy);
  CURLU* url = c.url();
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(c.url_set(url, CURLUPART_URL, "https://mail.example.com/a", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(c.url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "mail.example.com");
  c.free(host);
  c.url_cleanup(url);
}

}  // namespace
}  // namespace velmorant::curl
