#include "velmorant/curl/library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmorant::curl {
namespace {

TEST(CurlLibrary, ALibraryThatIsNotCurlIsRefusedWithItsName) {
  struct Case {
    const char* name;
    const char* soname;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", "libvelmorant-no-such-library.so.9", "libvelmorant-no-such-library.so.9"},
      // Present, but not libcurl: the first function it lacks is named.
      {"not curl", "libm.so.6", "it has no curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lib = load(c.soname);
    ASSERT_FALSE(lib.has_value());
    EXPECT_TRUE(lib.error().starts_with("the HTTP library " + std::string(c.soname) + " could not be loaded: "))
        << lib.error();
    EXPECT_NE(lib.error().find(c.reason), std::string::npos) << lib.error();
  }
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
