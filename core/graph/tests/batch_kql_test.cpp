#include <gtest/gtest.h>

#include "batch.hpp"
#include "velmorant/graph/kql.hpp"

namespace velmorant::graph {
namespace {

using namespace std::chrono_literals;
using gjson::Json;
const std::string kRoot = "https://127.0.0.1:4443/v1.0";

TEST(GraphBatch, RequestsBecomeNumberedSubRequests) {
  std::vector<GraphRequest> requests = {GraphRequest::get("/me/messages/a?$select=id"),
                                        GraphRequest::with(HttpMethod::Patch, "/me/messages/b", "{\"isRead\":true}"),
                                        GraphRequest::get(kRoot + "/me/mailFolders/x/messages/delta?$deltatoken=1")};
  requests[0].prefer = {"p1", "p2"};
  requests[0].eventual = true;
  const GraphRequest batch = batch_request(requests, kRoot);
  EXPECT_EQ(batch.path, "/$batch");
  EXPECT_EQ(batch.method, HttpMethod::Post);
  EXPECT_EQ(batch.weight, 3U);
  auto body = gjson::parse(*batch.body);
  ASSERT_TRUE(body.has_value());
  const Json expected = Json::parse(R"({"requests":[
    {"id":"0","method":"GET","url":"/me/messages/a?$select=id","headers":{"Prefer":"IdType=\"ImmutableId\", p1, p2"}},
    {"id":"1","method":"PATCH","url":"/me/messages/b","headers":{"Prefer":"IdType=\"ImmutableId\"","Content-Type":"application/json"},"body":{"isRead":true}},
    {"id":"2","method":"GET","url":"/me/mailFolders/x/messages/delta?$deltatoken=1","headers":{"Prefer":"IdType=\"ImmutableId\""}}]})");
  EXPECT_EQ(*body, expected);
  EXPECT_EQ(batch_request({}, kRoot).weight, 1U);
}

TEST(GraphBatch, AnswersAreReadByIdWhateverTheirOrder) {
  Json answer = Json::parse(R"({"responses":[
    {"id":"2","status":204},
    {"id":"0","status":200,"body":{"id":"m"}},
    {"id":"1","status":429,"headers":{"retry-after":"3"}},
    {"id":"3","status":429,"headers":{"Retry-After":3}},
    {"id":"4","status":404,"body":{"error":{"code":"ErrorItemNotFound"}}},
    {"id":"5","status":404,"body":{"error":{"code":"SyncStateNotFound"}}},
    {"id":"6","body":{"error":{"code":"Weird","message":"m"}}},
    {"id":"7"},
    {"id":"8","status":401,"headers":{"WWW-Authenticate":"Bearer error=\"insufficient_claims\", claims=\"c\""}},
    {"id":"9","status":200,"body":1},{"id":"9","status":503},
    {"id":10,"status":200},
    {"id":"11","status":-3}]})");
  const BatchResponses r = read_batch(answer, std::chrono::system_clock::now());
  EXPECT_EQ(std::get<Json>(r.at("0")), Json::parse(R"({"id":"m"})"));
  EXPECT_TRUE(std::get<Json>(r.at("2")).is_null());
  EXPECT_EQ(std::get<GraphError>(r.at("1")), GraphError::throttled(3s));
  EXPECT_EQ(std::get<GraphError>(r.at("3")), GraphError::throttled(10s));
  EXPECT_EQ(std::get<GraphError>(r.at("4")), GraphError::not_found());
  EXPECT_EQ(std::get<GraphError>(r.at("5")), GraphError::cursor_expired());
  EXPECT_EQ(std::get<GraphError>(r.at("6")), GraphError::permanent("Weird", "m"));
  EXPECT_EQ(std::get<GraphError>(r.at("7")), GraphError::permanent("0", ""));
  EXPECT_EQ(std::get<GraphError>(r.at("8")), GraphError::unauthorized("c"));
  EXPECT_EQ(std::get<GraphError>(r.at("9")), GraphError::throttled(10s));
  EXPECT_TRUE(r.contains(""));
  EXPECT_EQ(std::get<GraphError>(r.at("11")), GraphError::permanent("0", ""));
  Json none = Json::parse(R"({"value":[]})");
  EXPECT_TRUE(read_batch(none, std::chrono::system_clock::now()).empty());
}

TEST(GraphKql, ValuesAreBareOrQuoted) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"hello", "hello"},      {"a.b@c-d_e", "a.b@c-d_e"}, {"OR", "\\\"OR\\\""},   {"or", "or"},
      {"new york", "\\\"new york\\\""}, {"---", std::nullopt}, {"   ", std::nullopt}, {"\"\\", std::nullopt},
      {"مرحبا", "مرحبا"},      {" \"x\" ", "x"},          {"a+b", "\\\"a+b\\\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(kql::value(text), expected) << text;
  EXPECT_EQ(kql::day_text(-1), "1969-12-31");
}

TEST(GraphKql, QueriesBecomeKqlWithTheClausesLeftOver) {
  SearchQuery q;
  q.words = {{SearchTerm::Kind::Word, "project"}, {SearchTerm::Kind::Exclude, "report"}};
  EXPECT_EQ(plan_search(q).kql, "(project OR recipients:project) AND NOT report");

  SearchQuery people;
  people.from = {"ann bob"};
  people.to = {"cat dan"};
  people.subject = {{SearchTerm::Kind::Phrase, "big plan"}, {SearchTerm::Kind::Exclude, "x"}};
  EXPECT_EQ(plan_search(people).kql,
            "subject:\\\"big plan\\\" AND NOT subject:x AND from:ann AND from:bob AND (to:cat OR cc:cat) AND (to:dan OR cc:dan)");

  SearchQuery only_not;
  only_not.words = {{SearchTerm::Kind::Exclude, "x"}};
  only_not.flagged = true;
  EXPECT_EQ(plan_search(only_not).kql, "");
  EXPECT_TRUE(plan_search(only_not).unapplied.empty());

  SearchQuery kinds;
  kinds.file_kind = FileKind::pdf;
  const SearchPlan k = plan_search(kinds);
  EXPECT_EQ(k.kql, "hasAttachments:true");
  EXPECT_EQ(k.unapplied, std::vector<std::uint8_t>{search_filter::kFileKind});

  constexpr std::int64_t day = 86'400'000;
  SearchQuery dates;
  dates.words = {{SearchTerm::Kind::Word, "w"}};
  dates.dates = DateRange{19000 * day, 19002 * day};
  EXPECT_EQ(plan_search(dates).kql, "(w OR recipients:w) AND received>=2022-01-08 AND received<2022-01-10");
  EXPECT_TRUE(plan_search(dates).unapplied.empty());
  dates.dates = DateRange{19000 * day + 55'800'000, 19002 * day + 55'800'000};
  const SearchPlan loose = plan_search(dates);
  EXPECT_EQ(loose.kql, "(w OR recipients:w) AND received>=2022-01-08 AND received<2022-01-11");
  EXPECT_EQ(loose.unapplied, std::vector<std::uint8_t>{search_filter::kDateRange});
  dates.dates = DateRange{-1, std::nullopt};
  EXPECT_EQ(plan_search(dates).kql, "(w OR recipients:w) AND received>=1969-12-31");

  SearchQuery rest;
  rest.words = {{SearchTerm::Kind::Word, "w"}};
  rest.folder = FolderRef{ContainerRole::inbox};
  rest.unread = true;
  rest.flagged = true;
  EXPECT_EQ(plan_search(rest).kql, "(w OR recipients:w)");
  EXPECT_EQ(plan_search(rest).unapplied,
            (std::vector<std::uint8_t>{search_filter::kFolder, search_filter::kReadState, search_filter::kFlagged}));
  EXPECT_EQ(people_search_value("a\"b\\c"), "\"displayName:abc\" OR \"mail:abc\"");
}

}  // namespace
}  // namespace velmorant::graph
