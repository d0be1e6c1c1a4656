#include <gtest/gtest.h>

#include "velmorant/graph/address.hpp"
#include "velmorant/graph/time.hpp"

namespace velmorant::graph {
namespace {

TEST(GraphTime, Rfc3339TextsReadAsUnixMilliseconds) {
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.5Z", 500},
      {"1970-01-01T00:00:00.123456Z", 123},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1970-01-01T00:00:00", 0},
      {" 1970-01-01t00:00:01z ", 1000},
      {"1970-01-01T00:00:00+0100", std::nullopt},
      {"1970-01-01T00:00:60Z", 60000},
      {"1970-01-01T00:00:61Z", std::nullopt},
      {"1970-01-01T00:00", std::nullopt},
      {"2023-02-31T00:00:00Z", 1677801600000},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"1969-12-31T23:59:59Z", -1000},
      {"abcd-01-01T00:00:00Z", std::nullopt},
      {"2026-12-16T15:00:00.Z", 1797433200000},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_rfc3339_ms(text), expected) << text;
}

TEST(GraphTime, FormattingRoundsTowardsMinusInfinity) {
  EXPECT_EQ(format_rfc3339_ms(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339_ms(1999), "1970-01-01T00:00:01Z");
  EXPECT_EQ(format_rfc3339_ms(1797433200000), "2026-12-16T15:00:00Z");
  for (std::int64_t ms : {std::int64_t{0}, std::int64_t{-86'400'000}, std::int64_t{951'782'400'000}}) {
    EXPECT_EQ(parse_rfc3339_ms(format_rfc3339_ms(ms)), ms);
  }
}

TEST(GraphAddress, PathSegmentsAndQueryValuesArePercentEncoded) {
  EXPECT_EQ(encode_path_segment("AAMk+a/b="), "AAMk%2Ba%2Fb=");
  EXPECT_EQ(encode_path_segment("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(encode_path_segment("a b~_.-"), "a%20b~_.-");
  EXPECT_EQ(encode_path_segment(""), "");
  EXPECT_EQ(encode_query("a \"b\"="), "a%20%22b%22%3D");
}

// A cursor is only followed to the service root; anything else never gets a token or a byte.
TEST(GraphAddress, OnlyAddressesUnderTheServiceRootAreFollowed) {
  const std::string root = "https://127.0.0.1:4443/v1.0";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/me/messages", true},
      {"https://127.0.0.1:4443/v1.0/me/mailFolders/delta?$deltatoken=1", true},
      {"https://127.0.0.1:4443/v1.0", true},
      {"https://127.0.0.1:4443/v1.0?x", true},
      {"https://localhost:4443/v1.0/me", false},
      {"https://root@127.0.0.1:4443/v1.0/me", false},
      {"https://127.0.0.1:4443@evil.test/v1.0/me", false},
      {"https://127.0.0.1.other:4443/v1.0/me", false},
      {"http://127.0.0.1:4443/v1.0/me", false},
      {"HTTPS://127.0.0.1:4443/v1.0/me", false},
      {"https://127.0.0.1:4444/v1.0/me", false},
      {"https://127.0.0.1/v1.0/me", false},
      {"https://127.0.0.1:4443/v1.0x/me", false},
      {"https://127.0.0.1:4443/beta/me", false},
      {"https://127.0.0.1:4443/v1.0/../beta/me", false},
      {"https://127.0.0.1:4443/v1.0/%2E%2e/beta", false},
      {"https://127.0.0.1:4443\\@evil.test/v1.0/me", false},
      {"https://127.0.0.1:4443/v1.0/me\r\nHost: evil", false},
      {"garbage", false},
      {"", false},
  };
  for (const auto& [path, ok] : cases) {
    EXPECT_EQ(resolve_address(root, path).has_value(), ok) << path;
  }
  EXPECT_EQ(resolve_address(root, "/me"), root + "/me");
  EXPECT_EQ(path_under_root(root, "https://127.0.0.1:4443/v1.0/me/x?a=1"), "/me/x?a=1");
  EXPECT_EQ(resolve_address("https://graph.example/v1.0", "https://GRAPH.example:443/v1.0/me").has_value(), true);
}

TEST(GraphAddress, UploadSessionsGoOnlyToTheConfiguredUploadHosts) {
  const std::vector<std::string> hosts = {"upload.example", "127.0.0.1:4443"};
  EXPECT_TRUE(upload_address_allowed("https://upload.example/api/x?a=1", hosts));
  EXPECT_TRUE(upload_address_allowed("https://127.0.0.1:4443/upload/s1", hosts));
  EXPECT_FALSE(upload_address_allowed("https://127.0.0.1:4444/upload/s1", hosts));
  EXPECT_FALSE(upload_address_allowed("http://upload.example/x", hosts));
  EXPECT_FALSE(upload_address_allowed("https://user@upload.example/x", hosts));
  EXPECT_FALSE(upload_address_allowed("https://upload.example.evil/x", hosts));
  EXPECT_FALSE(upload_address_allowed("https://upload.example/x y", hosts));
  EXPECT_FALSE(upload_address_allowed("https://upload.example/x\t", hosts));
}

}  // namespace
}  // namespace velmorant::graph
