// Server search: the query written in Gmail's syntax (search.cpp), its hits read by `messages`.
#include <algorithm>

#include "model.hpp"
#include "provider_impl.hpp"
#include "search.hpp"

namespace velmorant::gmail {

ProviderTask<ServerHits> GmailProvider::search_server(SearchQuery query, std::optional<std::string> page,
                                                      std::uint32_t max, RequestClass cls) {
  auto self = shared_from_this();
  auto written = write_query(query);
  if (!written) co_return ServerHits{};
  std::string path = "/messages?maxResults=" + std::to_string(max == 0 ? 1 : std::min<std::uint32_t>(max, 500)) +
                     "&q=" + model::encode_segment(written->text);
  if (written->include_spam_trash) path += "&includeSpamTrash=true";
  if (page) path += "&pageToken=" + model::encode_segment(*page);
  auto answer = co_await client().get_json(ApiRequest::get(path, RequestKind::List), cls, ErrorContext::Plain);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  std::vector<std::string> ids;
  if (const auto* items = model::array_member((*answer)->root(), "messages")) {
    for (const auto& item : *items) {
      if (const std::string* id = model::string_member(item, "id")) ids.push_back(*id);
    }
  }
  ServerHits hits;
  hits.unapplied = written->unapplied;
  if (!ids.empty()) {
    auto records = co_await messages(std::move(ids), cls);
    if (!records) co_return std::unexpected(std::move(records.error()));
    hits.messages = std::move(*records);
  }
  if (const std::string* next = model::string_member((*answer)->root(), "nextPageToken"); next != nullptr && !next->empty())
    hits.next_page = *next;
  co_return hits;
}

}  // namespace velmorant::gmail
