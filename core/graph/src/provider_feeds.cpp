// The per-folder message delta feeds: one page of one folder (`delta`) or of many at once (`poll`).
#include "provider_impl.hpp"
#include "velmorant/graph/address.hpp"
#include "velmorant/graph/time.hpp"

namespace velmorant::graph {
namespace {

constexpr std::string_view kFields =
    "id,receivedDateTime,subject,from,isRead,flag,categories,conversationId,internetMessageId,"
    "inferenceClassification,hasAttachments,parentFolderId,bodyPreview,isDraft,changeKey";
constexpr std::int64_t kFastWindowMs = 7'776'000'000;

}  // namespace

GraphRequest GraphProvider::delta_request(std::string_view folder, bool full,
                                          const std::optional<std::string>& cursor) const {
  if (cursor) {
    GraphRequest r = GraphRequest::get(*cursor);
    r.prefer.push_back("odata.maxpagesize=512");
    return r;
  }
  const auto roles = cached_roles();
  const bool drafts = roles && roles->role_of(folder) == ContainerRole::drafts;
  std::string path = "/me/mailFolders/" + encode_path_segment(folder) + "/messages/delta?$select=" + std::string(kFields);
  if (drafts) path += ",toRecipients,ccRecipients,bccRecipients";
  int page_size = 512;
  if (!full) {
    path += "&$filter=receivedDateTime%20ge%20" + format_rfc3339_ms(clock_->now_ms() - kFastWindowMs);
    path += "&$orderby=receivedDateTime%20desc";
    page_size = 50;
  }
  GraphRequest r = GraphRequest::get(std::move(path));
  r.prefer.push_back("odata.maxpagesize=" + std::to_string(page_size));
  return r;
}

ProviderTask<ContainerPage> GraphProvider::delta(std::string folder, bool full, std::optional<std::string> cursor,
                                                 RequestClass cls) {
  auto self = shared_from_this();
  if (!cursor) {
    auto roles = co_await well_known_folder_roles(cls);
    if (!roles) co_return std::unexpected(std::move(roles.error()));
  }
  auto answer = co_await client_.send_json(delta_request(folder, full, cursor), cls);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return read_delta_page(std::move(folder), *answer);
}

ProviderTask<std::vector<ProviderResult<ContainerPage>>> GraphProvider::poll(std::vector<FolderCursor> pairs,
                                                                              RequestClass cls) {
  auto self = shared_from_this();
  std::vector<ProviderResult<ContainerPage>> out;
  if (pairs.empty()) co_return out;
  std::vector<GraphRequest> requests;
  for (const FolderCursor& p : pairs) {
    std::optional<std::string> cursor;
    if (!p.cursor.empty()) cursor = p.cursor;
    requests.push_back(delta_request(p.folder, true, cursor));
  }
  auto outcomes = co_await client_.batch(std::move(requests), cls);
  if (!outcomes) co_return std::unexpected(std::move(outcomes.error()));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Outcome& o = (*outcomes)[i];
    if (const auto* error = std::get_if<GraphError>(&o)) {
      out.push_back(std::unexpected(item_error(*error)));
    } else {
      out.push_back(read_delta_page(pairs[i].folder, std::get<gjson::Json>(o)));
    }
  }
  co_return out;
}

}  // namespace velmorant::graph
