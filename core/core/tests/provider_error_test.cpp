#include "velmorant/core/provider_error.hpp"

#include <gtest/gtest.h>

#include "velmorant/core/ports.hpp"

namespace velmorant {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ProviderError, DisplayTexts) {
  struct Case {
    ProviderError error;
    const char* text;
  };
  const Case cases[] = {
      {ProviderError::offline(), "offline"},
      {ProviderError::throttled(seconds(30)), "throttled for 30s"},
      {ProviderError::throttled(milliseconds(1500)), "throttled for 1.5s"},
      {ProviderError::throttled(milliseconds(250)), "throttled for 250ms"},
      {ProviderError::throttled(microseconds(2500)), "throttled for 2.5ms"},
      {ProviderError::throttled(nanoseconds(1500)), "throttled for 1.5\u00b5s"},
      {ProviderError::throttled(nanoseconds(0)), "throttled for 0ns"},
      {ProviderError::throttled(nanoseconds(1'000'000'001)), "throttled for 1.000000001s"},
      {ProviderError::cursor_expired(), "cursor expired"},
      {ProviderError::unauthorized(), "sign-in required"},
      {ProviderError::access_missing(), "access missing"},
      {ProviderError::admin_consent_required("https://example.org/approve"), "admin consent required"},
      {ProviderError::not_found(), "not found"},
      {ProviderError::transient("connection reset"), "transient failure: connection reset"},
      {ProviderError::permanent("noAccountFeed", "this provider reports changes per folder"),
       "permanent failure (noAccountFeed): this provider reports changes per folder"},
      {ProviderError::blocked("sending mail"), "not permitted: sending mail"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display_text(), c.text);
}

TEST(ProviderError, ReportCodesAndLevels) {
  struct Case {
    EngineError error;
    const char* code;
    ErrorLevel level;
  };
  const Case cases[] = {
      {EngineError::store(CoreError::store("disk full")), "store", ErrorLevel::error},
      {EngineError::provider(ProviderError::offline()), "offline", ErrorLevel::notice},
      {EngineError::provider(ProviderError::throttled(seconds(1))), "throttled", ErrorLevel::notice},
      {EngineError::provider(ProviderError::cursor_expired()), "cursor_expired", ErrorLevel::notice},
      {EngineError::provider(ProviderError::unauthorized()), "needs_sign_in", ErrorLevel::error},
      {EngineError::provider(ProviderError::access_missing()), "access_missing", ErrorLevel::error},
      {EngineError::provider(ProviderError::admin_consent_required({})), "consent_required", ErrorLevel::error},
      {EngineError::provider(ProviderError::not_found()), "not_found", ErrorLevel::error},
      {EngineError::provider(ProviderError::transient("x")), "transient", ErrorLevel::error},
      {EngineError::provider(ProviderError::permanent("noAccountFeed", "m")), "permanent:noAccountFeed",
       ErrorLevel::error},
      {EngineError::provider(ProviderError::permanent("rate limit ä", "m")), "permanent:ratelimit", ErrorLevel::error},
      {EngineError::provider(ProviderError::permanent("", "m")), "permanent:", ErrorLevel::error},
      {EngineError::provider(ProviderError::blocked("x")), "not_permitted", ErrorLevel::error},
  };
  for (const auto& c : cases) {
    const ErrorReport report = engine::error_report(ErrorArea::sync, 7, c.error);
    EXPECT_EQ(report.code, c.code) << c.error.display_text();
    EXPECT_EQ(report.level, c.level) << c.error.display_text();
    EXPECT_EQ(report.account, 7);
    EXPECT_EQ(report.context, "");
  }
}

TEST(ProviderError, CodesAreCleaned) {
  EXPECT_EQ(ErrorReport::clean_code("permanent:noAccountFeed"), "permanent:noAccountFeed");
  EXPECT_EQ(ErrorReport::clean_code("permanent:rate limit"), "permanent:ratelimit");
  EXPECT_EQ(ErrorReport::clean_code(""), "other");
  EXPECT_EQ(ErrorReport::clean_code("   "), "other");
  EXPECT_EQ(ErrorReport::clean_code("é€ !"), "other");
  EXPECT_EQ(ErrorReport::clean_code("a-b.c:d_e/f"), "a-b.c:d_ef");
  EXPECT_EQ(ErrorReport::clean_code(std::string(100, 'x')), std::string(80, 'x'));
  EXPECT_EQ(ErrorReport::clean_code(std::string(90, ' ') + std::string(90, 'y')), std::string(80, 'y'));
  const ErrorReport r = ErrorReport::make(ErrorArea::draft, ErrorLevel::notice, std::nullopt, "x y", "as \"given\"",
                                          "sent to \"Someone\"");
  EXPECT_EQ(r.code, "xy");
  EXPECT_EQ(r.context, "as \"given\"");
  EXPECT_EQ(r.detail, "sent to <quoted>");
}

TEST(ProviderError, ReachesCallersAsStoreErrors) {
  const CoreError offline = engine::error_text(EngineError::provider(ProviderError::offline()));
  EXPECT_EQ(offline, CoreError::store("offline"));
  EXPECT_EQ(core_error_text(offline), "store error: offline");
  const CoreError store = CoreError::not_configured("token_provider");
  EXPECT_EQ(engine::error_text(EngineError::store(store)), store);
  EXPECT_EQ(engine::error_text_ref(ProviderError::blocked("changing messages")), "not permitted: changing messages");
  EXPECT_EQ(EngineError::store(CoreError::unsynced_changes(3)).display_text(),
            "3 change(s) have not reached the server yet");
  EXPECT_EQ(core_error_text(CoreError::invalid_argument("bad")), "invalid argument: bad");
  EXPECT_EQ(core_error_text(CoreError::not_found()), "not found");
}

TEST(ProviderError, TokenPortFailuresAsProviderErrors) {
  struct Case {
    AuthError auth;
    ProviderError expected;
  };
  const std::string link = "https://consent.example/approve";
  const Case cases[] = {
      {{AuthError::Kind::InteractionRequired, std::nullopt, ""}, ProviderError::unauthorized()},
      {{AuthError::Kind::NotSignedIn, std::nullopt, ""}, ProviderError::unauthorized()},
      {{AuthError::Kind::ConsentRequired, link, ""}, ProviderError::admin_consent_required(link)},
      {{AuthError::Kind::ConsentRequired, std::nullopt, ""}, ProviderError::admin_consent_required(std::nullopt)},
      {{AuthError::Kind::AccessMissing, std::nullopt, ""}, ProviderError::access_missing()},
      // The reason a sign-in is asked for goes with it.
      {{AuthError::Kind::InteractionRequired, std::nullopt, "Sign in with this client."},
       ProviderError{ProviderError::Kind::Unauthorized, {}, {}, {}, "Sign in with this client."}},
      // No answer, or a 5xx, from the identity service: passing, and said as the sign-in
      // service's.
      {{AuthError::Kind::Unreachable, std::nullopt, "token request failed"},
       ProviderError{ProviderError::Kind::Transient, {}, {}, std::string(ProviderError::kSignInUnreachable),
                     "token request failed"}},
      // Any other failure (here the token port's own, its callback failing) is passing too, and
      // never said as a service out of reach.
      {{AuthError::Kind::Failed, std::nullopt, "unexpected foreign error: the provider went away"},
       ProviderError{ProviderError::Kind::Transient, {}, {}, std::string(ProviderError::kSignInFailed),
                     "unexpected foreign error: the provider went away"}},
      // A 429: the wait the service asked for, as the sign-in service's; a wait past the bound is
      // held at it.
      {{AuthError::Kind::Throttled, std::nullopt, "", std::chrono::seconds(120)},
       ProviderError{ProviderError::Kind::Throttled, std::chrono::seconds(120), {},
                     std::string(ProviderError::kSignInThrottled), {}}},
      {{AuthError::Kind::Throttled, std::nullopt, "", std::chrono::hours(2)},
       ProviderError{ProviderError::Kind::Throttled, kMaxSignInWait, {}, std::string(ProviderError::kSignInThrottled),
                     {}}},
      // A refusal retrying cannot mend is no passing failure: it keeps its sentence.
      {{AuthError::Kind::Refused, std::nullopt, "Correct the secret."},
       ProviderError::permanent(std::string(ProviderError::kSignInRefused), "Correct the secret.")},
  };
  for (const auto& c : cases) EXPECT_EQ(from_auth_error(c.auth), c.expected) << static_cast<int>(c.auth.kind);
}

TEST(ProviderError, SearchFailureSentences) {
  struct Case {
    EngineError error;
    const char* sentence;
  };
  const Case cases[] = {
      {EngineError::store(CoreError::store("x")), "what the server found couldn't be stored"},
      {EngineError::provider(ProviderError::offline()), "this computer is offline"},
      {EngineError::provider(ProviderError::throttled(seconds(3))), "the server is busy; try again shortly"},
      {EngineError::provider(ProviderError::unauthorized()), "sign in again to search the server"},
      {EngineError::provider(ProviderError::access_missing()), "sign in again to search the server"},
      {EngineError::provider(ProviderError::admin_consent_required({})), "an administrator must approve Velmorant first"},
      {EngineError::provider(ProviderError::cursor_expired()), "the server didn't answer the search"},
      {EngineError::provider(ProviderError::not_found()), "the server didn't answer the search"},
      {EngineError::provider(ProviderError::transient("t")), "the server didn't answer the search"},
      {EngineError::provider(ProviderError::permanent("c", "m")), "the server didn't answer the search"},
      {EngineError::provider(ProviderError::blocked("b")), "the server didn't answer the search"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::search_failure_reason(c.error), c.sentence);
}

TEST(ErrorReportScrub, Details) {
  struct Case {
    const char* name;
    std::string detail;
    std::string scrubbed;
  };
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {"empty", "", ""},
      {"white space only", " \t\n ", ""},
      {"double quotes", "subject \"Salary review\" not stored", "subject <quoted> not stored"},
      {"typographic quotes", "subject \u201CSalary\u201D kept", "subject <quoted> kept"},
      {"unclosed quote drops the rest", "bad \"rest of it", "bad <quoted>"},
      {"contraction stays", "don't panic, it's Bob's", "don't panic, it's Bob's"},
      {"apostrophe after a space quotes", "name 'secret' here", "name <quoted> here"},
      {"address", "mail to bob@example.org failed", "mail to <address> failed"},
      {"url with user info", "https://user:pw@host/x", "<address>"},
      {"url path and query", "GET https://api.example.org/v1/" + hex32 + "/items?token=abc#frag done",
       "GET https://api.example.org/v1/<opaque>/items done"},
      {"url keeps empty pieces", "https://host//a/", "https://host//a/"},
      {"token of 24", "token abcdefghijklmnopqrstuvw1 end", "token <opaque> end"},
      {"23 characters stay", "token abcdefghijklmnopqrstuv1 end", "token abcdefghijklmnopqrstuv1 end"},
      {"letters only stay", std::string("word ") + std::string(40, 'a'), std::string("word ") + std::string(40, 'a')},
      {"runs of white space", "  a \t b\n\nc  ", "a b c"},
      {"unicode spaces", "a\u00a0b\u3000c", "a b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorReport::scrub_detail(c.detail), c.scrubbed) << c.name;
}

TEST(ErrorReportScrub, LengthIsCutAt300Characters) {
  const std::string exact(300, 'a');
  EXPECT_EQ(ErrorReport::scrub_detail(exact), exact);
  std::string long_text;
  for (int i = 0; i < 301; ++i) long_text += "\u00e9";  // two bytes each
  const std::string scrubbed = ErrorReport::scrub_detail(long_text);
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "\u00e9";
  EXPECT_EQ(scrubbed, expected + "\u2026");
}

TEST(ErrorReportScrub, OpaquePieces) {
  EXPECT_FALSE(scrub::is_opaque(""));
  EXPECT_FALSE(scrub::is_opaque(std::string(50, 'z')));
  EXPECT_TRUE(scrub::is_opaque("abcdefghijklmnopqrstuvw1"));
  EXPECT_FALSE(scrub::is_opaque("abcdefghijklmnopqrstuv1"));
  // Arabic letters count as alphanumeric; the digit must be ASCII.
  std::string arabic;
  for (int i = 0; i < 23; ++i) arabic += "\u0628";
  EXPECT_TRUE(scrub::is_opaque(arabic + "7"));
  EXPECT_FALSE(scrub::is_opaque(arabic + "\u0667\u0667"));
}

TEST(ErrorReportScrub, IllFormedBytesNeverCrash) {
  const std::string bad = "a\xff\"b\xc3 c@\xe2\x80 https://\xff/x?";
  const std::string out = ErrorReport::scrub_detail(bad);
  EXPECT_FALSE(out.empty());
}

}  // namespace
}  // namespace velmorant
