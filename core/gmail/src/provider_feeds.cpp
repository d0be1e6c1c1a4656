// The account's change feed (`account`): the first listing of its messages, then its history.
// Gmail has no per-folder feed, so `delta` and `poll` say so.
#include <algorithm>

#include "model.hpp"
#include "provider_impl.hpp"

namespace velmorant::gmail {

ProviderTask<ContainerPage> GmailProvider::delta(std::string, bool, std::optional<std::string>, RequestClass) {
  co_return std::unexpected(ProviderError::permanent("noFolderFeed", "Gmail reports changes for the whole account"));
}

ProviderTask<std::vector<ProviderResult<ContainerPage>>> GmailProvider::poll(std::vector<FolderCursor>, RequestClass) {
  co_return std::unexpected(ProviderError::permanent("noFolderFeed", "Gmail reports changes for the whole account"));
}

ProviderTask<AccountPage> GmailProvider::account(bool full, std::optional<std::string> cursor, RequestClass cls) {
  auto self = shared_from_this();
  FeedCursor position;
  if (cursor) {
    auto read = read_cursor(*cursor);
    if (!read) co_return std::unexpected(ProviderError::cursor_expired());
    position = std::move(*read);
  } else {
    auto profile_request = ApiRequest::get("/profile", RequestKind::Profile);
    auto profile = co_await client_->get_json(std::move(profile_request), cls, ErrorContext::Plain);
    if (!profile) co_return std::unexpected(std::move(profile.error()));
    const std::string* h = model::string_member((*profile)->root(), "historyId");
    if (h == nullptr || !all_digits(*h)) co_return std::unexpected(ProviderError::transient("a profile without a history id"));
    const std::int64_t after = full ? 0 : std::max<std::int64_t>(0, client_->now_ms() - 7776000000LL) / 1000;
    position = ListCursor{full, *h, after, {}};
  }

  AccountPage page;
  if (auto* list = std::get_if<ListCursor>(&position)) {
    const int max = list->full ? 500 : list->token.empty() ? 50 : 100;
    std::string path = "/messages?maxResults=" + std::to_string(max) + "&includeSpamTrash=true";
    if (list->after > 0) path += "&q=" + model::encode_segment("after:" + std::to_string(list->after));
    if (!list->token.empty()) path += "&pageToken=" + model::encode_segment(list->token);
    auto answer = co_await client_->get_json(ApiRequest::get(path, RequestKind::List), cls, ErrorContext::PageToken);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (const auto* items = model::array_member((*answer)->root(), "messages")) {
      for (const auto& item : *items) {
        if (const std::string* id = model::string_member(item, "id")) page.to_fetch.push_back(*id);
      }
    }
    const std::string* next = model::string_member((*answer)->root(), "nextPageToken");
    if (next != nullptr && !next->empty()) {
      page.next = PageCursor::more(write_cursor(ListCursor{list->full, list->history_id, list->after, *next}));
    } else {
      page.next = PageCursor::done(history_cursor(list->history_id));
    }
    page.live_cursor = history_cursor(list->history_id);
    co_return page;
  }

  const auto& h = std::get<HistoryCursor>(position);
  std::string path = "/history?startHistoryId=" + h.history_id + "&maxResults=500";
  if (h.token) path += "&pageToken=" + model::encode_segment(*h.token);
  auto answer = co_await client_->get_json(ApiRequest::get(path, RequestKind::History), cls, ErrorContext::HistoryCursor);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  HistoryPage read = read_history_page((*answer)->root(), h.history_id);
  AccountPage page_read = std::move(read.page);
  std::vector<std::string> reread = std::move(read.reread);
  if (!reread.empty()) {
    auto states = co_await locate(std::move(reread), cls);
    if (!states) co_return std::unexpected(std::move(states.error()));
    for (auto& s : *states) {
      if (!s.containers) page_read.removed.push_back(s.remote_id);
      else page_read.updates.push_back(std::move(s));
    }
  }
  co_return page_read;
}

}  // namespace velmorant::gmail
