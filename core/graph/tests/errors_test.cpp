#include <gtest/gtest.h>

#include "velmorant/graph/errors.hpp"
#include "velmorant/graph/transport.hpp"
#include "velmorant/http/retry_after.hpp"

namespace velmorant::graph {
namespace {

using namespace std::chrono_literals;
using Sys = std::chrono::system_clock;

const Sys::time_point kNow = Sys::time_point(std::chrono::seconds(784111777));  // Sun, 06 Nov 1994 08:49:37 GMT

std::string body(std::string_view code, std::string_view message = "msg") {
  return "{\"error\":{\"code\":\"" + std::string(code) + "\",\"message\":\"" + std::string(message) + "\"}}";
}

struct ResponseCase {
  const char* name;
  std::uint16_t status;
  std::string body;
  std::optional<std::string> retry_after;
  std::optional<std::string> authenticate;
  GraphError expected;
};

TEST(GraphErrors, AnswersAreClassifiedByStatusCodeAndHeaders) {
  const std::string challenge = "Bearer error=\"insufficient_claims\", claims=\"abc\"";
  const std::vector<ResponseCase> cases = {
      {"429 seconds", 429, "", "120", {}, GraphError::throttled(120s)},
      {"429 capped", 429, "", "3600", {}, GraphError::throttled(300s)},
      {"429 plus sign", 429, "", "+7", {}, GraphError::throttled(7s)},
      {"429 negative", 429, "", "-7", {}, GraphError::throttled(10s)},
      {"429 word", 429, "", "soon", {}, GraphError::throttled(10s)},
      {"429 absent", 429, "", {}, {}, GraphError::throttled(10s)},
      {"503 date ahead", 503, "", "Sun, 06 Nov 1994 08:50:07 GMT", {}, GraphError::throttled(30s)},
      {"503 date past", 503, "", "Sun, 06 Nov 1994 08:00:00 GMT", {}, GraphError::throttled(0s)},
      {"503 date far", 503, "", "Sun, 06 Nov 1994 10:49:37 GMT", {}, GraphError::throttled(300s)},
      {"504 without", 504, body("serviceNotAvailable"), {}, {}, GraphError::transient("504 serviceNotAvailable")},
      {"504 with", 504, body("serviceNotAvailable"), "5", {}, GraphError::throttled(5s)},
      {"504 unreadable", 504, "", "later", {}, GraphError::throttled(10s)},
      {"500 empty", 500, "", {}, {}, GraphError::transient("500 ")},
      {"404 sync state", 404, body("SyncStateNotFound"), {}, {}, GraphError::cursor_expired()},
      {"410 sync state", 410, body("syncStateInvalid"), {}, {}, GraphError::cursor_expired()},
      {"404 item", 404, body("ErrorItemNotFound"), {}, {}, GraphError::not_found()},
      {"404 mailbox not enabled", 404, body("MailboxNotEnabledForRESTAPI", "REST API is not yet supported for this mailbox."), {}, {},
       GraphError::permanent("MailboxNotEnabledForRESTAPI", "REST API is not yet supported for this mailbox.")},
      {"404 mailbox not enabled, any case", 404, body("mailboxNotEnabledForRestApi"), {}, {},
       GraphError::permanent("MailboxNotEnabledForRESTAPI", "msg")},
      {"400 resync", 400, body("resyncRequired"), {}, {}, GraphError::cursor_expired()},
      {"401 claims", 401, "", {}, challenge, GraphError::unauthorized("abc")},
      {"401 empty claims", 401, "", {}, "Bearer error=\"insufficient_claims\", claims=\"\"", GraphError::unauthorized({})},
      {"401 plain", 401, "", {}, {}, GraphError::unauthorized({})},
      {"403 claims", 403, "", {}, challenge, GraphError::unauthorized("abc")},
      {"403 denied", 403, body("ErrorAccessDenied", "no"), {}, {}, GraphError::permanent("ErrorAccessDenied", "no")},
      {"403 challenge without claims", 403, body("X", "m"), {}, "Bearer realm=\"x\"", GraphError::permanent("X", "m")},
      {"400 not json", 400, "<html>", {}, {}, GraphError::permanent("400", "")},
      {"status 0", 0, "", {}, {}, GraphError::permanent("0", "")},
      {"302 with code", 302, body("Moved", "m"), {}, {}, GraphError::permanent("Moved", "m")},
      {"429 ignores message", 400, body("BadRequest", "syncStateNotFound"), {}, {}, GraphError::permanent("BadRequest", "syncStateNotFound")},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> ra, auth;
    if (c.retry_after) ra = *c.retry_after;
    if (c.authenticate) auth = *c.authenticate;
    EXPECT_EQ(errors::from_response(c.status, c.body, ra, auth, kNow), c.expected) << c.name;
  }
}

TEST(GraphErrors, RetryAfterReadsSecondsAndTheThreeDateForms) {
  // The one Retry-After reader of core/http, as the error classification calls it.
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kNow.time_since_epoch()).count();
  EXPECT_EQ(http::retry_after(std::nullopt, now_ms), std::nullopt);
  EXPECT_EQ(http::retry_after(" 12 ", now_ms), std::chrono::milliseconds(12s));
  EXPECT_EQ(http::retry_after("99999999999999999999999", now_ms), std::nullopt);
  EXPECT_EQ(http::retry_after("+", now_ms), std::nullopt);
  EXPECT_EQ(http::retry_after("12s", now_ms), std::nullopt);
  EXPECT_EQ(http::retry_after("", now_ms), std::nullopt);
  EXPECT_EQ(http::retry_after("Sunday, 06-Nov-94 08:49:47 GMT", now_ms), std::chrono::milliseconds(10s));
  EXPECT_EQ(http::retry_after("Sun Nov  6 08:49:57 1994", now_ms), std::chrono::milliseconds(20s));
  EXPECT_EQ(http::retry_after("Sun, 31 Feb 1994 08:49:57 GMT", now_ms), std::nullopt);
  // The sub-second part of a date's distance is kept.
  EXPECT_EQ(http::retry_after("Sun, 06 Nov 1994 08:49:47 GMT", now_ms + 500), std::chrono::milliseconds(9500ms));
  EXPECT_EQ(errors::from_response(503, "", "Sun, 06 Nov 1994 08:49:47 GMT", std::nullopt, kNow + 500ms),
            GraphError::throttled(9500ms));
}

TEST(GraphErrors, ClaimsComeOnlyFromAnInsufficientClaimsChallenge) {
  EXPECT_EQ(errors::claims_from_header("Bearer error=\"insufficient_claims\", claims=\"eyJ\\\"x\""), "eyJ\\");
  EXPECT_EQ(errors::claims_from_header("Bearer claims=\"abc\""), std::nullopt);
  EXPECT_EQ(errors::claims_from_header("Bearer error=\"INSUFFICIENT_CLAIMS\", claims=\"abc\""), std::nullopt);
  EXPECT_EQ(errors::claims_from_header("insufficient_claims claims=\"unterminated"), std::nullopt);
  EXPECT_EQ(errors::claims_from_header("insufficient_claims"), std::nullopt);
}

TEST(GraphErrors, DiagnosticTextsAndConversion) {
  EXPECT_EQ(GraphError::throttled(10s).diagnostic_text(), "Throttled(10s)");
  EXPECT_EQ(GraphError::throttled(2500ms).diagnostic_text(), "Throttled(2.5s)");
  EXPECT_EQ(GraphError::unauthorized({}).diagnostic_text(), "Unauthorized { claims: None }");
  EXPECT_EQ(GraphError::unauthorized("a\"b").diagnostic_text(), "Unauthorized { claims: Some(\"a\\\"b\") }");
  EXPECT_EQ(GraphError::transient("x\\y\n").diagnostic_text(), "Transient(\"x\\\\y\\n\")");
  EXPECT_EQ(GraphError::permanent("c", "m").diagnostic_text(), "Permanent { code: \"c\", message: \"m\" }");
  EXPECT_EQ(to_provider_error(GraphError::unauthorized("abc")), ProviderError::unauthorized());
  EXPECT_EQ(to_provider_error(GraphError::throttled(0s)), ProviderError::throttled(0s));
  EXPECT_EQ(to_provider_error(GraphError::permanent("c", "m")), ProviderError::permanent("c", "m"));
  EXPECT_EQ((TransportError{TransportError::Kind::TimedOut, {}}).text(), "timed out");
  EXPECT_EQ((TransportError{TransportError::Kind::Unreachable, "refused"}).text(), "unreachable: refused");
}

TEST(GraphErrors, ErrorBodiesOfTheWrongShapeGiveEmptyTexts) {
  for (const char* text : {"", "null", "[]", "{\"error\":5}", "{\"error\":{\"code\":7}}", "{\"error\":", "\xff"}) {
    EXPECT_EQ(errors::error_body(text), (std::pair<std::string, std::string>{})) << text;
  }
  EXPECT_EQ(errors::error_body(body("A", "B")), (std::pair<std::string, std::string>{"A", "B"}));
}

}  // namespace
}  // namespace velmorant::graph
