#include "errors.hpp"

#include <gtest/gtest.h>

#include "client.hpp"

namespace velmorant::gmail {
namespace {

using std::chrono::milliseconds;
// 2026-05-28T20:26:40Z
constexpr std::int64_t kNow = 1'780'000'000'000;

std::string body(std::string_view reasons, std::string_view message = "", std::string_view status = "") {
  std::string out = R"({"error":{"errors":[)";
  out += reasons;
  out += "]";
  if (!message.empty()) out += R"(,"message":")" + std::string(message) + "\"";
  if (!status.empty()) out += R"(,"status":")" + std::string(status) + "\"";
  return out + "}}";
}

TEST(GmailErrors, MappingByStatusReasonsAndContext) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::optional<std::string_view> retry_after;
    ErrorContext context;
    ProviderError expected;
  };
  const auto throttled = [](int ms) { return ProviderError::throttled(milliseconds(ms)); };
  const Case cases[] = {
      {"503 reason", 503, body(R"({"reason":"backendError"})"), {}, ErrorContext::Plain, ProviderError::transient("503 backendError")},
      {"502 empty", 502, "", {}, ErrorContext::Plain, ProviderError::transient("502 ")},
      {"403 lower-case rate", 403, body(R"({"reason":"rate_limit_exceeded"})"), {}, ErrorContext::Plain, throttled(10'000)},
      {"403 prefix only", 403, body(R"({"reason":"rateLimitExceededX"})"), {}, ErrorContext::Plain,
       ProviderError::permanent("rateLimitExceededX", "")},
      {"429 seconds", 429, "", "120", ErrorContext::Plain, throttled(120'000)},
      {"429 capped", 429, "", "900", ErrorContext::Plain, throttled(300'000)},
      {"429 past date", 429, "", "Sun, 06 Nov 1994 08:49:37 GMT", ErrorContext::Plain, throttled(0)},
      {"429 date ahead", 429, "", "Thu, 28 May 2026 20:27:00 GMT", ErrorContext::Plain, throttled(20'000)},
      {"429 nothing", 429, "", {}, ErrorContext::Plain, throttled(10'000)},
      {"403 time in message", 403, body(R"({"reason":"userRateLimitExceeded"})", "Retry after 2026-05-28T20:27:25.5Z"), {},
       ErrorContext::Plain, throttled(45'000)},
      {"403 hour ahead", 403, body(R"({"reason":"userRateLimitExceeded"})", "Retry after 2026-05-28T21:26:40Z"), {},
       ErrorContext::Plain, throttled(300'000)},
      {"403 time without Z", 403, body(R"({"reason":"userRateLimitExceeded"})", "Retry after 2026-05-28T20:27:25"), {},
       ErrorContext::Plain, throttled(10'000)},
      {"403 daily and rate", 403, body(R"({"reason":"dailyLimitExceeded"},{"reason":"rateLimitExceeded"})"), {},
       ErrorContext::Plain, throttled(10'000)},
      {"403 daily", 403, body(R"({"reason":"dailyLimitExceeded"})"), {}, ErrorContext::Plain, throttled(300'000)},
      {"403 policy", 403, body(R"({"reason":"domainPolicy"})"), {}, ErrorContext::Plain,
       ProviderError::blocked("Gmail for this account (an administrator's policy)")},
      {"403 scope", 403, body(R"({"reason":"insufficientPermissions"})"), {}, ErrorContext::Plain, ProviderError::access_missing()},
      {"403 status only", 403, R"({"error":{"status":"PERMISSION_DENIED"}})", {}, ErrorContext::Plain,
       ProviderError::permanent("PERMISSION_DENIED", "")},
      {"403 nothing", 403, "not json", {}, ErrorContext::Plain, ProviderError::permanent("403", "")},
      {"404 history", 404, "", {}, ErrorContext::HistoryCursor, ProviderError::cursor_expired()},
      {"404 read", 404, "", {}, ErrorContext::Plain, ProviderError::not_found()},
      {"400 page token", 400, body("", "Invalid PageToken"), {}, ErrorContext::PageToken, ProviderError::cursor_expired()},
      {"400 page token elsewhere", 400, body("", "Invalid page token"), {}, ErrorContext::Plain,
       ProviderError::permanent("400", "Invalid page token")},
      {"400 mail service", 400, body(R"({"reason":"failedPrecondition"})", "Mail service not enabled"), {}, ErrorContext::Plain,
       ProviderError::blocked("Gmail for this account (mail isn't enabled)")},
      {"400 precondition", 400, body(R"({"reason":"failedPrecondition"})", "other"), {}, ErrorContext::Plain,
       ProviderError::permanent("failedPrecondition", "other")},
      {"401", 401, "", {}, ErrorContext::Plain, ProviderError::unauthorized()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_api_error(c.status, c.body, c.retry_after, c.context, kNow), c.expected)
        << c.name << ": " << map_api_error(c.status, c.body, c.retry_after, c.context, kNow).display_text();
  }
}

TEST(GmailErrors, DebugTexts) {
  EXPECT_EQ(debug_text(ProviderError::throttled(milliseconds(1500))), "Throttled(1.5s)");
  EXPECT_EQ(debug_text(ProviderError::transient("a \"b\"")), "Transient(\"a \\\"b\\\"\")");
  EXPECT_EQ(debug_text(ProviderError::permanent("c", "m")), "Permanent { code: \"c\", message: \"m\" }");
}

TEST(GmailBatch, WritesItemsAndReadsAnswersByContentId) {
  ApiRequest get = ApiRequest::get("/messages/a?format=minimal", RequestKind::Get);
  ApiRequest post{"/messages/b/modify", {}, RequestBody{"application/json", "{\"x\":\"\xff\"}"}, false,
                  http::HttpMethod::Post, RequestKind::Modify};
  const std::string text = batch::write_body({&get, &post});
  EXPECT_EQ(text,
            "--velmorant_batch_boundary\r\nContent-Type: application/http\r\nContent-ID: <item-0>\r\n\r\n"
            "GET /gmail/v1/users/me/messages/a?format=minimal HTTP/1.1\r\n\r\n"
            "--velmorant_batch_boundary\r\nContent-Type: application/http\r\nContent-ID: <item-1>\r\n\r\n"
            "POST /gmail/v1/users/me/messages/b/modify HTTP/1.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 11\r\n\r\n{\"x\":\"\xEF\xBF\xBD\"}\r\n--velmorant_batch_boundary--\r\n");

  const std::string answer =
      "preamble\r\n--b\r\nContent-ID: <response-item-3>\r\n\r\nHTTP/1.1 404 Not Found\r\nRetry-After: 7\r\n\r\n{}\r\n\r\n"
      "--b\n\nHTTP/1.1 200 OK\n\n{\"a\":1}\n"
      "--b\r\nContent-ID: <response-item-1>\r\n\r\nHTTP/1.1 500 X\r\n\r\nlater wins\r\n"
      "--b\r\nno head at all"
      "--b\r\nContent-ID: x\r\n\r\nHTTP/1.1 abc\r\n\r\n"
      "--b--\r\n--b\r\n\r\nHTTP/1.1 200\r\n\r\nafter the end";
  const auto parts = batch::parse_response("multipart/mixed; boundary=\"b\"", answer);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts.at(3).status, 404);
  EXPECT_EQ(parts.at(3).headers, (http::HeaderList{{"Retry-After", "7"}}));
  EXPECT_EQ(parts.at(3).body, "{}");
  EXPECT_EQ(parts.at(1).body, "later wins");
  EXPECT_EQ(parts.at(4).status, 0);
  EXPECT_TRUE(batch::parse_response("multipart/mixed", answer).empty());
  EXPECT_TRUE(batch::parse_response(std::nullopt, answer).empty());
}

}  // namespace
}  // namespace velmorant::gmail
