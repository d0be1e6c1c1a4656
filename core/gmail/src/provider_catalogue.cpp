// Construction, capabilities and the mailbox catalogue: the labels (as folders and labels, with a
// fingerprint that tells an unchanged catalogue), `locate` and `size`.
#include <algorithm>
#include <cstdio>

#include "label_ids.hpp"
#include "model.hpp"
#include "provider_impl.hpp"

namespace velmorant::gmail {
namespace {

// 64-bit FNV-1a over texts, each followed by a zero byte.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void bytes(std::string_view s) {
    for (char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
  }
  void text(std::string_view s) {
    bytes(s);
    bytes(std::string_view("\0", 1));
  }
};

}  // namespace

GmailProvider::GmailProvider(std::shared_ptr<GmailClient> client) : client_(std::move(client)) {
  capabilities_ = {Membership::Multi, true, false, true, false, false, ThreadHint::Reliable, ChangeFeed::PerAccount,
                   LabelCatalog::Full, false};
}

std::vector<std::string> GmailProvider::scopes(bool) const { return {client_->settings().scope}; }

ProviderTask<FolderPage> GmailProvider::folders(std::optional<std::string> cursor, RequestClass cls) {
  auto self = shared_from_this();
  auto answer_request = ApiRequest::get("/labels", RequestKind::Labels);
  auto answer = co_await client_->get_json(std::move(answer_request), cls, ErrorContext::Plain);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  FolderPage page = read_labels((*answer)->root());
  page.all_labels = true;
  Fnv fp;
  std::string ids;
  for (const auto& f : page.folders) {
    fp.text(f.remote_id);
    fp.text(f.name);
    fp.text(f.parent_remote_id.value_or(""));
    ids += (ids.empty() ? "" : ",") + f.remote_id;
  }
  fp.text("\x01labels");
  for (const auto& l : page.labels) {
    fp.text(l.remote_id);
    fp.text(l.name);
    fp.text(l.system ? "y" : "s");
    fp.text(l.colour ? label_colour_name(*l.colour) : "");
    ids += (ids.empty() ? "" : ",") + l.remote_id;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fp.h));
  const std::string fingerprint = hex;
  page.next = PageCursor::done(std::string(kCursorPrefix) + "labels:" + fingerprint + ":" + ids);
  if (cursor && cursor->starts_with("g1:labels:")) {
    const std::string_view rest = std::string_view(*cursor).substr(10);
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos) {
      if (rest.substr(0, colon) == fingerprint) {
        page.folders.clear();
        page.labels.clear();
        page.all_labels = false;
        co_return page;
      }
      std::string_view list = rest.substr(colon + 1);
      std::vector<std::string> now;
      for (const auto& f : page.folders) now.push_back(f.remote_id);
      for (const auto& l : page.labels) now.push_back(l.remote_id);
      std::size_t pos = 0;
      while (pos <= list.size()) {
        const auto comma = list.find(',', pos);
        const std::string id(list.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        pos = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
        if (std::find(now.begin(), now.end(), id) != now.end()) continue;
        (is_catalogue_label(id) ? page.removed_labels : page.removed_folders).push_back(id);
      }
    }
  }
  co_return page;
}

ProviderTask<std::vector<MessageUpdate>> GmailProvider::locate(std::vector<std::string> ids, RequestClass cls) {
  auto self = shared_from_this();
  std::string results_query = "format=minimal";
  auto results = co_await fetch_message_results(std::move(ids), std::move(results_query), RequestKind::Get, cls);
  if (!results) co_return std::unexpected(std::move(results.error()));
  std::vector<MessageUpdate> out;
  for (auto& [id, item] : *results) {
    if (!item) {
      if (item.error().kind == ProviderError::Kind::NotFound) {
        out.push_back(MessageUpdate{id, {}, {}, {}, {}, {}});
        continue;
      }
      co_return std::unexpected(std::move(item.error()));
    }
    const LabelState s = state_from_label_ids(model::string_items(model::member((*item)->root(), "labelIds")));
    out.push_back(MessageUpdate{id, s.containers, s.labels, s.read, s.flagged, std::nullopt});
  }
  co_return out;
}

ProviderTask<std::optional<std::uint64_t>> GmailProvider::size(std::vector<std::string> folders, RequestClass cls) {
  auto self = shared_from_this();
  // Gmail's profile counts the whole account: it cannot tell what some labels hold.
  if (!folders.empty()) co_return std::optional<std::uint64_t>();
  auto profile_request = ApiRequest::get("/profile", RequestKind::Profile);
  auto profile = co_await client_->get_json(std::move(profile_request), cls, ErrorContext::Plain);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  co_return read_profile_total((*profile)->root());
}

std::expected<std::shared_ptr<Provider>, ProviderError> make_provider(std::shared_ptr<TokenProvider> tokens,
                                                                     Account account, std::shared_ptr<WallClock> clock,
                                                                     Settings settings) {
  auto transport = http::make_transport(settings.transport);
  if (!transport) return std::unexpected(ProviderError::transient(transport.error().text()));
  if (!clock) clock = system_clock();
  auto client = std::make_shared<GmailClient>(std::move(settings), std::move(account), std::move(*transport),
                                              std::move(tokens), std::move(clock));
  return std::make_shared<GmailProvider>(std::move(client));
}

}  // namespace velmorant::gmail
