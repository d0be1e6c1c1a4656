// Directory (people) search and server search.
#include "provider_impl.hpp"
#include "velmorant/graph/address.hpp"
#include "velmorant/graph/kql.hpp"

namespace velmorant::graph {

ProviderTask<std::vector<PersonMatch>> GraphProvider::search_people(std::string query, std::uint32_t max,
                                                                    RequestClass cls) {
  auto self = shared_from_this();
  std::vector<PersonMatch> out;
  if (!capabilities_.people_search) co_return out;
  GraphRequest r = GraphRequest::get("/users?$search=" + encode_query(people_search_value(query)) +
                                     "&$select=displayName,mail&$top=" + std::to_string(max) + "&$count=true");
  r.eventual = true;
  auto answer = co_await client_.send_json(std::move(r), cls);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const gjson::Json* value = gjson::member(*answer, "value");
  if (!value || !value->is_array()) co_return out;
  for (const gjson::Json& item : *value) {
    const std::string* mail = gjson::string_member(item, "mail");
    if (!mail || mail->empty()) continue;
    PersonMatch m{*mail, std::nullopt, false};
    if (const std::string* name = gjson::string_member(item, "displayName")) m.name = *name;
    out.push_back(std::move(m));
  }
  co_return out;
}

ProviderTask<ServerHits> GraphProvider::search_server(SearchQuery query, std::optional<std::string> page,
                                                      std::uint32_t max, RequestClass cls) {
  auto self = shared_from_this();
  SearchPlan plan = plan_search(query);
  ServerHits hits;
  if (plan.kql.empty()) co_return hits;
  hits.unapplied = std::move(plan.unapplied);
  std::string path;
  if (page) {
    path = *page;
  } else {
    path = "/me/messages?$search=" + encode_query("\"" + plan.kql + "\"") +
           "&$select=id,receivedDateTime,subject,from,isRead,flag,categories,conversationId,internetMessageId,"
           "inferenceClassification,hasAttachments,parentFolderId,bodyPreview,isDraft,changeKey&$top=" +
           std::to_string(max);
  }
  auto answer = co_await client_.send_json(GraphRequest::get(std::move(path)), cls);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (gjson::Json* value = gjson::member(*answer, "value")) hits.messages = keep_full_messages(*value);
  if (const std::string* next = gjson::string_member(*answer, "@odata.nextLink")) hits.next_page = *next;
  co_return hits;
}

}  // namespace velmorant::graph
