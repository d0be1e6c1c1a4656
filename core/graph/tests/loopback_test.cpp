// The Graph provider over core/http's libcurl transport against the fake service on the test
// HTTPS server on 127.0.0.1: the contract suite, connection trouble, batches and upload chunks,
// and cursors that name another listener.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "client.hpp"
#include "support/loopback_graph.hpp"
#include "velmorant/testing/heap_count.hpp"
#include "velmorant/testing/pattern_digest.hpp"
#include "velmorant/testing/pattern_sink.hpp"
#include "velmorant/testing/refusing_port.hpp"
#include "velmorant/testing/temp_folder.hpp"
#include "velmorant/testing/upload_service.hpp"
#include "velmorant/store/content/blob_files.hpp"

namespace velmorant::graph::testing {
namespace {

using namespace std::chrono_literals;
using Sys = std::chrono::system_clock;

const Sys::time_point kNow = Sys::time_point(std::chrono::seconds(784111777));  // Sun, 06 Nov 1994 08:49:37 GMT

HttpResponse status(int code, Headers headers = {}, std::string body = {}) {
  return HttpResponse{std::move(headers), std::move(body), static_cast<std::uint16_t>(code)};
}

std::string error_body(std::string_view code) { return R"({"error":{"code":")" + std::string(code) + R"(","message":"m"}})"; }

// A client of one account over a real transport to the loopback fake.
struct NetClient {
  LoopbackGraph net;
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<ScriptedTokens> tokens = std::make_shared<ScriptedTokens>();
  std::unique_ptr<GraphClient> client;

  explicit NetClient(int read_timeout_ms = 5000, std::optional<std::string> root = std::nullopt) {
    net.graph()->load(contract::standard_mailbox());
    Settings s = net.settings(clock, read_timeout_ms);
    if (root) s.service_root = *root;
    s.system_now = [] { return kNow; };
    auto transport = http::make_transport(transport_settings(s));
    EXPECT_TRUE(transport.has_value());
    client = std::make_unique<GraphClient>(s, AccountIdentity{7, "me@example.org", {}}, *transport, tokens);
  }
  ProviderResult<std::string> get(std::string path) { return contract::run(client->send(GraphRequest::get(std::move(path)), 2)); }
};

std::shared_ptr<Provider> make_over_loopback(const contract::SmallMailbox& box) {
  auto held = std::make_shared<LoopbackProvider>(box);
  return std::shared_ptr<Provider>(held, held->provider.get());
}

}  // namespace
}  // namespace velmorant::graph::testing

namespace velmorant::contract {
INSTANTIATE_TEST_SUITE_P(GraphLoopback, ProviderContract,
                         ::testing::Values(ContractCase{"graph_loopback", &graph::testing::make_over_loopback}),
                         case_name);
}  // namespace velmorant::contract

namespace velmorant::graph::testing {
namespace {

TEST(GraphLoopback, TheProviderIsBuiltOnTheTransportAndTrustsOnlyItsCa) {
  LoopbackProvider p(contract::standard_mailbox());
  ASSERT_NE(p.provider, nullptr);
  auto folders = contract::run(p.provider->folders(std::nullopt, 3));
  ASSERT_TRUE(folders.has_value()) << folders.error().display_text();
  // Every request went over TLS to the fake with the account's token.
  const auto log = p.net->server().requests();
  ASSERT_FALSE(log.empty());
  for (const auto& r : log) EXPECT_EQ(r.header("authorization").value_or("").rfind("Bearer token-", 0), 0U) << r.target;

  // Without the test authority the server's certificate is refused: no answer, nothing read.
  LoopbackGraph other;
  Settings s = other.settings(std::make_shared<TestClock>());
  const velmorant::testing::TestCa stranger;
  s.ca_file = stranger.ca_file();
  auto untrusting = make_provider(GraphAccount{7, "me@example.org", all_grants()}, std::make_shared<ScriptedTokens>(),
                                  std::make_shared<FixedWallClock>(0), s);
  ASSERT_TRUE(untrusting.has_value());
  auto refused = contract::run((*untrusting)->folders(std::nullopt, 3));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(other.graph()->log().empty());
}

struct TroubleCase {
  const char* name;
  std::vector<HttpResponse> answers;  // scripted for the path, in order
  std::vector<Trouble> troubles;
  std::optional<ProviderError> expected;  // none: the third message's answer
  std::vector<std::chrono::nanoseconds> waits;
  std::size_t requests;
  int read_timeout_ms = 5000;
};

TEST(GraphLoopback, ConnectionTroubleEachAsTheRulesSay) {
  const std::string date_20s = "Sun, 06 Nov 1994 08:49:57 GMT";
  const std::vector<TroubleCase> cases = {
      {"429 seconds", {status(429, {{"Retry-After", "3"}})}, {}, std::nullopt, {3s}, 2},
      {"503 seconds", {status(503, {{"Retry-After", "4"}})}, {}, std::nullopt, {4s}, 2},
      {"429 HTTP-date", {status(429, {{"Retry-After", date_20s}})}, {}, std::nullopt, {20s}, 2},
      {"503 HTTP-date", {status(503, {{"Retry-After", date_20s}})}, {}, std::nullopt, {20s}, 2},
      {"429 absent", {status(429)}, {}, std::nullopt, {10s}, 2},
      {"503 absent", {status(503)}, {}, std::nullopt, {10s}, 2},
      {"504 with", {status(504, {{"Retry-After", "5"}})}, {}, std::nullopt, {5s}, 2},
      {"504 without, then ok", {status(504, {}, error_body("GatewayTimeout"))}, {}, std::nullopt, {}, 2},
      {"504 without, three times",
       {status(504, {}, error_body("GatewayTimeout")), status(504, {}, error_body("GatewayTimeout")),
        status(504, {}, error_body("GatewayTimeout"))},
       {}, ProviderError::transient("504 GatewayTimeout"), {}, 3},
      {"five throttles",
       {status(429, {{"Retry-After", "0"}}), status(429, {{"Retry-After", "0"}}), status(429, {{"Retry-After", "0"}}),
        status(429, {{"Retry-After", "0"}}), status(429, {{"Retry-After", "0"}})},
       {}, ProviderError::throttled(0s), {1s, 1s, 1s, 1s}, 5},
      {"404 sync state", {status(404, {}, error_body("SyncStateNotFound"))}, {}, ProviderError::cursor_expired(), {}, 1},
      {"410 sync state", {status(410, {}, error_body("syncStateInvalid"))}, {}, ProviderError::cursor_expired(), {}, 1},
      {"body cut off, then whole", {}, {Trouble{0, true}}, std::nullopt, {}, 2},
      {"body cut off three times", {}, {Trouble{0, true}, Trouble{0, true}, Trouble{0, true}},
       ProviderError::transient("transport failed: error decoding response body"), {}, 3},
      {"stalled answer", {}, {Trouble{1500, false}, Trouble{1500, false}, Trouble{1500, false}},
       ProviderError::transient("timed out"), {}, 3, 500},
  };
  for (const auto& c : cases) {
    NetClient h(c.read_timeout_ms);
    for (const auto& a : c.answers) h.net.graph()->script("/me/messages/msg-102", a);
    for (const auto& t : c.troubles) h.net.trouble("/me/messages/msg-102", t);
    auto result = h.get("/me/messages/msg-102?$select=id");
    if (c.expected) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display_text();
      EXPECT_EQ(nlohmann::json::parse(*result)["id"], "msg-102") << c.name;
    }
    EXPECT_EQ(h.clock->waits(), c.waits) << c.name;
    EXPECT_EQ(h.net.graph()->count("/me/messages/msg-102"), c.requests) << c.name;
  }
}

TEST(GraphLoopback, UnauthorisedAnswersBadJsonAndARefusedConnection) {
  {
    // A 401 forces one refresh; a claims challenge goes to the token port.
    NetClient h;
    h.net.graph()->script("/me/messages/msg-102", status(401));
    h.net.graph()->script("/me/messages/msg-103",
                          status(401, {{"WWW-Authenticate", R"(Bearer error="insufficient_claims", claims="eyJ9")"}}));
    ASSERT_TRUE(h.get("/me/messages/msg-102").has_value());
    ASSERT_TRUE(h.get("/me/messages/msg-103").has_value());
    const auto tokens = h.tokens->requests();
    ASSERT_EQ(tokens.size(), 4U);
    EXPECT_TRUE(tokens[1].force_refresh);
    EXPECT_EQ(tokens[3].claims, "eyJ9");
    EXPECT_EQ(h.client->claims_challenge(), std::nullopt);
  }
  {
    NetClient h;
    h.net.graph()->script("/me/x", status(200, {}, "{\"value\":[1,"));
    auto bad = contract::run(h.client->send_json(GraphRequest::get("/me/x"), 2));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text.rfind("bad JSON from Graph: ", 0), 0U) << bad.error().text;
  }
  {
    // Nothing listens: offline at once, no back-off.
    const velmorant::testing::RefusingPort closed;
    NetClient h(5000, "https://127.0.0.1:" + std::to_string(closed.port()) + "/v1.0");
    EXPECT_EQ(h.get("/me/messages/msg-102").error(), ProviderError::offline());
    EXPECT_TRUE(h.clock->waits().empty());
    EXPECT_EQ(h.tokens->requests().size(), 1U);
  }
}

// Cursors naming another listener get no request there and no token.
TEST(GraphLoopback, CursorsNamingAnotherListenerSendNothing) {
  NetClient h;
  velmorant::testing::HttpsServer other;
  other.routes().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  other.start();
  const std::string port = std::to_string(h.net.server().port());
  const std::string other_port = std::to_string(other.port());
  for (const std::string cursor :
       {"https://localhost:" + other_port + "/v1.0/me/mailFolders/delta",
        "https://localhost:" + port + "/v1.0/me/mailFolders/delta",
        "https://127.0.0.1:" + other_port + "/v1.0/me/messages",
        "https://127.0.0.1:" + port + "@127.0.0.1:" + other_port + "/v1.0/me/messages",
        "https://127.0.0.1.other:" + port + "/v1.0/me", "http://127.0.0.1:" + port + "/v1.0/me/messages"}) {
    EXPECT_EQ(h.get(cursor).error(), ProviderError::refused_address()) << cursor;
  }
  EXPECT_EQ(other.request_count(), 0U);
  EXPECT_EQ(h.net.server().request_count(), 0U);
  EXPECT_TRUE(h.tokens->requests().empty());

  // In a poll, per pair: the planted cursor fails alone, nothing reaches the other listener.
  LoopbackProvider p(contract::standard_mailbox());
  auto results = contract::run(p.provider->poll(
      {{"inbox", ""}, {"drafts", "https://localhost:" + other_port + "/v1.0/me/mailFolders/drafts/messages/delta"}}, 3));
  ASSERT_TRUE(results.has_value()) << results.error().display_text();
  ASSERT_EQ(results->size(), 2U);
  EXPECT_TRUE((*results)[0].has_value());
  EXPECT_EQ((*results)[1].error(), ProviderError::refused_address());
  EXPECT_EQ(other.request_count(), 0U);
}

// A redirect is never followed: not with a body (a 307 or 308 would carry it to the address the
// server names), and not for the service's own calls either. The call fails as a transient error
// saying so, after the back-off of any transient failure.
TEST(GraphLoopback, ARedirectIsRefusedAndItsTargetGetsNothing) {
  velmorant::testing::HttpsServer other;
  const auto answer = [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
  other.routes().Get(R"(/.*)", answer);
  other.routes().Post(R"(/.*)", answer);
  other.start();
  struct Case {
    const char* name;
    GraphRequest request;
    int status;
  };
  const Case cases[] = {
      {"a draft's content, 307", GraphRequest::post("/me/messages", R"({"subject":"private"})"), 307},
      {"a draft's content, 308", GraphRequest::post("/me/messages", R"({"subject":"private"})"), 308},
      {"an attachment's content, 302", GraphRequest::content("/me/messages/msg-102/attachments/a/$value"), 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetClient h;
    const std::string prefix = c.request.path.substr(0, c.request.path.find("/$value"));
    for (int i = 0; i < 3; ++i) {
      h.net.graph()->script(prefix, status(c.status, {{"Location", other.base_url() + "/v1.0/me/messages"}}),
                            c.request.method);
    }
    auto result = contract::run(h.client->send(c.request, 2));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ProviderError::transient("transport failed: redirect not followed"));
    EXPECT_EQ(other.request_count(), 0U);
  }
}

std::vector<GraphRequest> reads(int n) {
  std::vector<GraphRequest> out;
  for (int i = 0; i < n; ++i) out.push_back(GraphRequest::get("/me/messages/msg-" + std::to_string(100 + i) + "?$select=id"));
  return out;
}

TEST(GraphLoopback, BatchItemsMixingAnswersAreResentByTheirRules) {
  NetClient h;
  // Out of order, one never answered, one answered twice, retry-after as a string and a number.
  h.net.graph()->set_batch_filter([](std::string& json) {
    auto doc = nlohmann::json::parse(json);
    auto& r = doc["responses"];
    std::reverse(r.begin(), r.end());
    nlohmann::json kept = nlohmann::json::array();
    for (auto& item : r) {
      if (item["body"].is_object() && item["body"].value("id", "") == "msg-101") continue;
      if (item["body"].is_object() && item["body"].value("id", "") == "msg-100") kept.push_back(item);
      if (item["status"] == 429) item["headers"]["Retry-After"] = 3;
      kept.push_back(item);
    }
    doc["responses"] = kept;
    json = doc.dump();
  });
  h.net.graph()->script_batch_item("/me/messages/msg-102", 429, "", {{"Retry-After", "2"}});
  h.net.graph()->script_batch_item("/me/messages/msg-103", 503, "", {{"retry-after", "7"}});
  h.net.graph()->script_batch_item("/me/messages/msg-104", 500, "");
  h.net.graph()->script_batch_item("/me/messages/msg-105", 404, R"({"error":{"code":"ErrorItemNotFound"}})");
  h.net.graph()->script_batch_item("/me/messages/msg-106", 401, "");
  auto outcomes = contract::run(h.client->batch(reads(7), 2));
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().display_text();
  const auto& o = *outcomes;
  EXPECT_EQ(std::get<gjson::Json>(o[0])["id"], "msg-100");
  EXPECT_EQ(std::get<GraphError>(o[1]), GraphError::transient("missing batch response"));
  EXPECT_EQ(std::get<gjson::Json>(o[2])["id"], "msg-102");
  EXPECT_EQ(std::get<gjson::Json>(o[3])["id"], "msg-103");
  EXPECT_EQ(std::get<gjson::Json>(o[4])["id"], "msg-104");
  EXPECT_EQ(std::get<GraphError>(o[5]), GraphError::not_found());
  EXPECT_EQ(std::get<GraphError>(o[6]), GraphError::unauthorized({}));
  // One pause of the longest throttle, then transient items resent by back-off. A Retry-After
  // given as a number is not read: that item asks for the 10-second default.
  EXPECT_EQ(h.clock->waits(), std::vector<std::chrono::nanoseconds>{10s});
  EXPECT_EQ(h.net.graph()->count("/$batch"), 4U);
  EXPECT_EQ(h.net.graph()->count("/me/messages/msg-101"), 4U);
  EXPECT_EQ(h.net.graph()->count("/me/messages/msg-100"), 1U);
}

TEST(GraphLoopback, UploadChunksAreRetriedByTheirRulesWithoutAuthorisation) {
  const auto chunk = Body::of("abc");
  struct Case {
    const char* name;
    std::vector<HttpResponse> answers;
    std::vector<Trouble> troubles;
    std::optional<ProviderError> expected;
    std::size_t tries;
    std::size_t asked;  // the session's status read before a chunk goes again
  };
  const std::vector<Case> cases = {
      {"two 500s then 200", {status(500), status(500), status(200)}, {}, std::nullopt, 3, 2},
      {"429 then 200", {status(429, {{"Retry-After", "0"}}), status(200)}, {}, std::nullopt, 2, 0},
      {"three 503s", {status(503, {{"Retry-After", "0"}}), status(503, {{"Retry-After", "0"}}), status(503, {{"Retry-After", "0"}})},
       {}, ProviderError::throttled(0s), 3, 0},
      {"cut off, then 200", {status(200, {}, "{}"), status(200)}, {Trouble{0, true}}, std::nullopt, 2, 1},
      {"400", {status(400, {}, R"({"error":{"code":"InvalidRange","message":"x"}})")}, {},
       ProviderError::permanent("InvalidRange", "attachment upload failed"), 1, 0},
  };
  for (const auto& c : cases) {
    NetClient h;
    for (const auto& a : c.answers) h.net.graph()->script("/upload-session", a, HttpMethod::Put);
    // The session still expects the chunk's first byte: none of it arrived.
    for (int i = 0; i < 3; ++i)
      h.net.graph()->script("/upload-session", status(200, {}, R"({"nextExpectedRanges":["0"]})"), HttpMethod::Get);
    for (const auto& t : c.troubles) h.net.trouble("/upload-session", t);
    auto result = contract::run(h.client->send_upload_range(h.net.root() + "/upload-session", "bytes 0-2/3", chunk));
    if (c.expected) {
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
    }
    const auto log = h.net.graph()->log();
    EXPECT_EQ(h.net.graph()->count("/upload-session", HttpMethod::Put), c.tries) << c.name;
    EXPECT_EQ(h.net.graph()->count("/upload-session", HttpMethod::Get), c.asked) << c.name;
    EXPECT_EQ(log.size(), c.tries + c.asked) << c.name;
    EXPECT_TRUE(h.tokens->requests().empty()) << c.name;
    for (const auto& r : log) {
      EXPECT_FALSE(r.header("Authorization").has_value()) << c.name;
      if (r.method != HttpMethod::Put) continue;
      EXPECT_EQ(r.header("Content-Range"), "bytes 0-2/3") << c.name;
      EXPECT_EQ(r.body, "abc") << c.name;
    }
  }
}

// https://learn.microsoft.com/en-us/graph/api/driveitem-createuploadsession ("Resuming an
// in-progress upload") and .../resources/uploadsession: after a chunk's answer is lost the session
// is asked where the next upload begins, and the upload goes on from there. Here the service took
// the chunk and its answer was cut off: the chunk is not sent again (the service would refuse a
// range it already holds), and the file arrives whole, once.
TEST(GraphLoopback, AnUploadWhoseChunkAnswerWasLostGoesOnFromWhereTheSessionExpects) {
  NetClient h;
  const std::string file = "0123456789";
  auto session = contract::run(h.client->send_json(
      GraphRequest::create("/me/messages/msg-100/attachments/createUploadSession",
                           R"({"AttachmentItem":{"attachmentType":"file","name":"notes.txt","size":10}})"),
      2));
  ASSERT_TRUE(session.has_value()) << session.error().display_text();
  const std::string url = session->at("uploadUrl").get<std::string>();
  const std::string path = url.substr(url.rfind('/'));
  const auto before = h.net.graph()->attachments_of("msg-100").size();
  Trouble cut;
  cut.cut_body = true;
  cut.method = HttpMethod::Put;
  h.net.trouble(path, cut);
  auto first = contract::run(h.client->send_upload_range(url, "bytes 0-5/10", Body::of(file.substr(0, 6))));
  ASSERT_TRUE(first.has_value()) << first.error().display_text();
  auto last = contract::run(h.client->send_upload_range(url, "bytes 6-9/10", Body::of(file.substr(6)), true));
  ASSERT_TRUE(last.has_value()) << last.error().display_text();
  std::vector<std::string> asked;
  for (const auto& r : h.net.graph()->log()) {
    if (!r.url.ends_with(path)) continue;
    asked.push_back(std::string(r.method == HttpMethod::Put ? "PUT " : "GET ") + r.header("Content-Range").value_or("-"));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"PUT bytes 0-5/10", "GET -", "PUT bytes 6-9/10"}));
  const auto files = h.net.graph()->attachments_of("msg-100");
  ASSERT_EQ(files.size(), before + 1);
  EXPECT_EQ(files.back().bytes, file);
}

// A kept-alive connection closed after the service carried the request out and before any byte of
// its answer: a creation, a send and the chunk that completes an upload reach the service once
// and end "may have been done"; a read is asked again and answered.
TEST(GraphLoopback, ACallThatMustHappenOnceReachesTheServiceOnceWhenItsConnectionClosesBeforeTheAnswer) {
  struct Case {
    const char* name;
    const char* path;
    HttpMethod method;
    std::size_t arrivals;
    bool answered;
  };
  for (const Case c : {Case{"draft creation", "/me/messages", HttpMethod::Post, 1, false},
                       Case{"send", "/me/messages/msg-100/send", HttpMethod::Post, 1, false},
                       Case{"upload's last chunk", "/upload-session", HttpMethod::Put, 1, false},
                       Case{"read", "/me/messages/msg-102", HttpMethod::Get, 2, true}}) {
    SCOPED_TRACE(c.name);
    NetClient h;
    // The connection the call would go on has carried a request before.
    ASSERT_TRUE(h.get("/me/messages/msg-101?$select=id").has_value());
    Trouble closed;
    closed.close_before_answer = true;
    closed.method = c.method;
    h.net.trouble(c.path, closed);
    ProviderResult<std::monostate> done = std::monostate{};
    if (c.method == HttpMethod::Put) {
      done = contract::run(h.client->send_upload_range(h.net.root() + c.path, "bytes 0-2/3", Body::of("abc"), true));
    } else {
      GraphRequest request = c.method == HttpMethod::Post ? GraphRequest::create(c.path, R"({"subject":"Once"})")
                                                          : GraphRequest::get(c.path);
      auto sent = contract::run(h.client->send(std::move(request), 1));
      if (!sent) done = std::unexpected(sent.error());
    }
    EXPECT_EQ(h.net.graph()->count(c.path, c.method), c.arrivals);
    EXPECT_EQ(done.has_value(), c.answered) << (done ? std::string() : done.error().display_text());
    if (!c.answered && !done) EXPECT_EQ(done.error().kind, ProviderError::Kind::Transient);
  }
}

// A delta page of 50 MB (about 24,000 messages with 2 KB previews) arrives over the transport
// and is read whole; the same bytes cut short are "bad JSON" and give no page.
TEST(GraphLoopback, AFiftyMegabytePageIsReadWholeAndItsTruncationRefused) {
  LoopbackProvider p(contract::standard_mailbox());
  const std::string preview(2000, 'p');
  std::string page = R"({"value":[)";
  page.reserve(52 * 1024 * 1024);
  int n = 0;
  while (page.size() < 50 * 1024 * 1024) {
    if (n > 0) page += ',';
    page += R"({"id":"big-)" + std::to_string(n) +
            R"(","receivedDateTime":"2026-01-02T03:04:05Z","subject":"Large page","isRead":false,"bodyPreview":")" +
            preview + R"(","from":{"emailAddress":{"address":"a@example.org","name":"A"}},"changeKey":"k"})";
    ++n;
  }
  page += R"(],"@odata.deltaLink":")" + p.net->root() + R"(/me/mailFolders/inbox/messages/delta?$deltatoken=z"})";
  p.net->graph()->script("/me/mailFolders/inbox/messages/delta", status(200, {}, page));
  auto read = contract::run(p.provider->delta("inbox", false, std::nullopt, 3));
  ASSERT_TRUE(read.has_value()) << read.error().display_text();
  EXPECT_EQ(read->messages.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(read->messages.back().remote_id, "big-" + std::to_string(n - 1));
  EXPECT_TRUE(read->next.is_done());

  p.net->graph()->script("/me/mailFolders/inbox/messages/delta", status(200, {}, page.substr(0, page.size() - 3)));
  auto cut = contract::run(p.provider->delta("inbox", false, std::nullopt, 3));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text.rfind("bad JSON from Graph: ", 0), 0U) << cut.error().text;
}

TEST(GraphLoopback, AnAttachmentCutInTransitStartsAgainAndFailsAsANetworkError) {
  LoopbackProvider p(contract::standard_mailbox());
  auto bodies = contract::run(p.provider->bodies({"msg-100"}, 2));
  ASSERT_TRUE(bodies.has_value() && !bodies->empty());
  const std::string id = bodies->front().attachments.at(0).remote_id;
  const std::string prefix = "/me/messages/msg-100/attachments/";

  p.net->trouble(prefix, Trouble{0, true});
  auto kept = std::make_shared<HeldBytes>();
  auto whole = contract::run(p.provider->attachment_to("msg-100", id, kept, 2));
  ASSERT_TRUE(whole.has_value()) << whole.error().display_text();
  EXPECT_EQ(*whole, 4U);
  EXPECT_EQ(kept->bytes, (std::vector<std::uint8_t>{'%', 'P', 'D', 'F'}));
  EXPECT_EQ(kept->restarts, 2);  // the cut attempt's bytes were dropped

  for (int i = 0; i < 3; ++i) p.net->trouble(prefix, Trouble{0, true});
  kept = std::make_shared<HeldBytes>();
  auto cut = contract::run(p.provider->attachment_to("msg-100", id, kept, 2));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), ProviderError::transient("transport failed: error decoding response body"));
}

// A provider of the service at `server`, which it trusts, with a minute's read time-out.
auto provider_on(velmorant::testing::HttpsServer& server) {
  Settings s = test_settings(std::make_shared<TestClock>());
  s.service_root = server.base_url() + "/v1.0";
  s.ca_file = server.ca_file();
  s.read_timeout = 60s;
  return make_provider(GraphAccount{7, "me@example.org", all_grants()}, std::make_shared<ScriptedTokens>(),
                       std::make_shared<FixedWallClock>(0), s);
}

// Answers `size` bytes of the loopback pattern (byte i is i % 251), made as they are sent; the
// connection drops once `cut_at` of them have gone.
void serve_pattern(httplib::Response& res, std::size_t size, std::size_t cut_at = SIZE_MAX) {
  res.set_content_provider(size, "application/octet-stream",
                           [cut_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset >= cut_at) return false;
                             std::string piece(std::min<std::size_t>(length, 64 * 1024), '\0');
                             for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((offset + i) % 251);
                             return sink.write(piece.data(), piece.size());
                           });
}

// A 40 MB attachment from a server that makes it as it sends it: the process's heap never grows
// by more than a small part of it.
TEST(GraphLoopback, ALargeAttachmentIsNeverHeldWhole) {
  constexpr std::size_t kSize = std::size_t{40} << 20;
  velmorant::testing::HttpsServer server;
  server.routes().Get(R"(/v1\.0/me/messages/big/attachments/a/\$value)",
                      [](const httplib::Request&, httplib::Response& res) { serve_pattern(res, kSize); });
  server.start();
  auto provider = provider_on(server);
  ASSERT_TRUE(provider.has_value());

  auto check = std::make_shared<velmorant::testing::PatternCheckSink>();
  velmorant::testing::reset_heap_peak();
  const std::uint64_t before = velmorant::testing::heap_in_use();
  auto done = contract::run((*provider)->attachment_to("big", "a", check, 2));
  const std::uint64_t peak = velmorant::testing::heap_peak() - before;
  ASSERT_TRUE(done.has_value()) << done.error().display_text();
  EXPECT_EQ(*done, kSize);
  EXPECT_EQ(check->size, kSize);
  EXPECT_TRUE(check->in_pattern);
  EXPECT_LT(peak, kSize / 8) << "peak heap " << peak;
}

// Writes what arrives into a blob file, as the engine stores a download.
struct BlobFileSink final : ByteSink {
  explicit BlobFileSink(blobs::BlobWriter w) : writer(std::move(w)) {}
  bool restart() override { return writer.restart().has_value(); }
  bool write(std::span<const std::uint8_t> bytes) override { return writer.write(bytes).has_value(); }
  blobs::BlobWriter writer;
};

// A 40 MB attachment whose first answer is cut off half-way: the download starts again, the blob
// file holds the whole attachment under its SHA-256, and no part file of the cut attempt stays.
TEST(GraphLoopback, ALargeAttachmentCutHalfWayIsAskedAgainAndArrivesWholeWithItsDigest) {
  constexpr std::size_t kSize = std::size_t{40} << 20;
  velmorant::testing::HttpsServer server;
  std::atomic<int> answers{0};
  server.routes().Get(R"(/v1\.0/me/messages/big/attachments/a/\$value)",
                      [&](const httplib::Request&, httplib::Response& res) {
                        serve_pattern(res, kSize, answers.fetch_add(1) == 0 ? kSize / 2 : kSize);
                      });
  server.start();
  auto provider = provider_on(server);
  ASSERT_TRUE(provider.has_value());

  velmorant::testing::TempFolder folder("velmorant-graph-blob");
  auto writer = blobs::BlobWriter::open(folder.path());
  ASSERT_TRUE(writer.has_value()) << writer.error().message;
  auto sink = std::make_shared<BlobFileSink>(std::move(*writer));
  auto done = contract::run((*provider)->attachment_to("big", "a", sink, 2));
  ASSERT_TRUE(done.has_value()) << done.error().display_text();
  EXPECT_EQ(*done, kSize);
  EXPECT_EQ(answers.load(), 2);
  auto digest = sink->writer.commit();
  ASSERT_TRUE(digest.has_value()) << digest.error().message;
  EXPECT_EQ(*digest, velmorant::testing::pattern_sha256(kSize));
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path()))
    if (e.is_regular_file()) files.push_back(e.path());
  EXPECT_EQ(files, std::vector<std::filesystem::path>{blobs::blob_path(folder.path(), *digest)});
  EXPECT_EQ(std::filesystem::file_size(files.at(0)), kSize);
}

// A 64 MB file of this device goes out through an upload session a chunk at a time: the process's
// heap (the service's side counted too) never grows by a quarter of it, and the service takes
// every byte where it belongs.
TEST(GraphLoopback, ADraftsLargeFileIsNeverHeldWholeOnItsWayOut) {
  constexpr std::uint64_t kSize = std::uint64_t{64} << 20;
  velmorant::testing::UploadService service(0);
  velmorant::testing::TempFolder folder("velmorant-graph-upload");
  const std::string path = (folder.path() / "film.bin").string();
  velmorant::testing::write_pattern_file(path, kSize);
  Settings s = test_settings(std::make_shared<TestClock>());
  s.service_root = service.server().base_url() + "/v1.0";
  s.ca_file = service.server().ca_file();
  s.read_timeout = 60s;
  s.upload_hosts = {"127.0.0.1:" + std::to_string(service.server().port())};
  auto provider = make_provider(GraphAccount{7, "me@example.org", all_grants()}, std::make_shared<ScriptedTokens>(),
                                std::make_shared<FixedWallClock>(0), s);
  ASSERT_TRUE(provider.has_value());
  OutgoingDraft draft;
  draft.to = {{"friend@example.org", std::nullopt}};
  draft.subject = "Film";
  draft.attachments = {OutgoingAttachment{"film.bin", "sha-film", path, std::nullopt, kSize, 1}};

  velmorant::testing::reset_heap_peak();
  const std::uint64_t before = velmorant::testing::heap_in_use();
  auto saved = contract::run((*provider)->save_draft(DraftSave{draft, {}, {}, {}}, WritePermit::Change));
  const std::uint64_t peak = velmorant::testing::heap_peak() - before;
  ASSERT_TRUE(saved.has_value()) << saved.error().display_text();
  ASSERT_FALSE(saved->error.has_value()) << saved->error->display_text();
  const auto upload = service.last_upload();
  EXPECT_TRUE(upload.complete && upload.in_order && upload.in_pattern);
  EXPECT_EQ(upload.received, kSize);
  EXPECT_LT(peak, kSize / 4) << "peak heap " << peak;
}

TEST(GraphLoopback, ADraftsLargeFileGoesThroughAnUploadSessionInSlices) {
  LoopbackProvider p(contract::standard_mailbox());
  const auto path = std::filesystem::temp_directory_path() / ("graph-loopback-" + std::to_string(::getpid()) + ".bin");
  std::string bytes(5'000'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  OutgoingDraft draft;
  draft.to = {{"friend@example.org", std::nullopt}};
  draft.subject = "Big file";
  draft.attachments = {OutgoingAttachment{"big.bin", "sha-big", path.string(), std::nullopt, bytes.size(), 1}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  DraftSave save{draft, [&](std::uint64_t done, std::uint64_t all) { progress.emplace_back(done, all); }, {}, {}};
  auto saved = contract::run(p.provider->save_draft(std::move(save), WritePermit::Change));
  std::filesystem::remove(path);
  ASSERT_TRUE(saved.has_value()) << saved.error().display_text();
  ASSERT_FALSE(saved->error.has_value()) << saved->error->display_text();
  const auto on_draft = p.net->graph()->attachments_of(saved->handle.draft_id);
  ASSERT_EQ(on_draft.size(), 1U);
  EXPECT_TRUE(on_draft[0].bytes == bytes);
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                          {3'932'160, 5'000'000}, {5'000'000, 5'000'000}, {5'000'000, 5'000'000}}));
  std::vector<std::string> ranges;
  std::string received;
  for (const auto& r : p.net->server().requests()) {
    if (r.method != "PUT") continue;
    ranges.push_back(r.header("Content-Range").value_or(""));
    received += r.body;
    EXPECT_FALSE(r.header("Authorization").has_value());
    EXPECT_EQ(r.path.rfind("/upload/", 0), 0U) << r.path;
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-3932159/5000000", "bytes 3932160-4999999/5000000"}));
  EXPECT_TRUE(received == bytes);  // the server's log holds each chunk's body as sent
}

}  // namespace
}  // namespace velmorant::graph::testing
