// Construction, capabilities and the mailbox catalogue: well-known folders, the folder delta with
// the master categories, `locate` and `size`.
#include "provider_impl.hpp"
#include "velmorant/graph/address.hpp"

namespace velmorant::graph {

namespace {

constexpr std::pair<std::string_view, ContainerRole> kWellKnown[] = {
    {"inbox", ContainerRole::inbox},     {"archive", ContainerRole::archive},
    {"sentitems", ContainerRole::sent},  {"drafts", ContainerRole::drafts},
    {"deleteditems", ContainerRole::trash}, {"junkemail", ContainerRole::junk}};

}  // namespace

ProviderError mailbox_unreachable() {
  return ProviderError::mailbox_unreachable("the mailbox is not one Microsoft Graph can read");
}

AccountCapabilities capabilities_for(const std::vector<std::string>& granted, std::string_view resource) {
  AccountCapabilities c;
  c.membership = Membership::Exclusive;
  c.stable_message_ids = true;
  c.server_deferred_send = true;
  c.server_search = true;
  c.focused_signal = true;
  c.people_search = scope_granted(granted, resource, "User.ReadBasic.All");
  c.thread_hint = ThreadHint::HintOnly;
  c.change_feed = ChangeFeed::PerContainer;
  c.label_catalog = scope_granted(granted, resource, "MailboxSettings.ReadWrite") ? LabelCatalog::FixedNames
                                                                                 : LabelCatalog::MessagesOnly;
  c.create_folders = true;
  return c;
}

std::vector<std::string> granted_token_scopes(const std::vector<std::string>& granted, std::string_view resource) {
  return token_scopes(granted, resource);
}

GraphProvider::GraphProvider(GraphAccount account, std::shared_ptr<TokenProvider> tokens,
                             std::shared_ptr<WallClock> clock, Settings settings, std::shared_ptr<Transport> transport)
    : client_(std::move(settings),
              AccountIdentity{account.account_id, account.provider_account, account.granted_scopes},
              std::move(transport), std::move(tokens)),
      clock_(clock ? std::move(clock) : system_clock()),
      capabilities_(capabilities_for(account.granted_scopes, client_.settings().resource)) {}

std::shared_ptr<Provider> make_provider(GraphAccount account, std::shared_ptr<TokenProvider> tokens,
                                        std::shared_ptr<WallClock> clock, Settings settings,
                                        std::shared_ptr<Transport> transport) {
  return std::make_shared<GraphProvider>(std::move(account), std::move(tokens), std::move(clock), std::move(settings),
                                         std::move(transport));
}

http::TransportSettings transport_settings(const Settings& settings) {
  http::TransportSettings out;
  out.ca_file = settings.ca_file.value_or("");
  out.connect_timeout = settings.connect_timeout;
  out.read_timeout = settings.read_timeout;
  return out;
}

std::expected<std::shared_ptr<Provider>, ProviderError> make_provider(GraphAccount account,
                                                                      std::shared_ptr<TokenProvider> tokens,
                                                                      std::shared_ptr<WallClock> clock,
                                                                      Settings settings) {
  auto transport = http::make_transport(transport_settings(settings));
  if (!transport) return std::unexpected(ProviderError::transient(transport.error().text()));
  return make_provider(std::move(account), std::move(tokens), std::move(clock), std::move(settings),
                       std::move(*transport));
}

std::vector<std::string> GraphProvider::scopes(bool send) const {
  return {client_.settings().resource + (send ? "/Mail.Send" : "/Mail.ReadWrite")};
}

std::optional<WellKnownRoles> GraphProvider::cached_roles() const {
  std::lock_guard lock(roles_mutex_);
  return roles_;
}

Awaitable<ProviderResult<WellKnownRoles>> GraphProvider::well_known_folder_roles(std::uint8_t cls) {
  if (auto cached = cached_roles()) co_return std::move(*cached);
  std::vector<GraphRequest> requests;
  for (const auto& [name, role] : kWellKnown) {
    requests.push_back(GraphRequest::get("/me/mailFolders/" + std::string(name) + "?$select=id"));
  }
  auto outcomes = co_await client_.batch(std::move(requests), cls);
  if (!outcomes) co_return std::unexpected(std::move(outcomes.error()));
  WellKnownRoles roles;
  for (std::size_t i = 0; i < std::size(kWellKnown); ++i) {
    const Outcome& o = (*outcomes)[i];
    if (const auto* error = std::get_if<GraphError>(&o)) {
      // Every mailbox Graph can read has an Inbox: without one (404 ResourceNotFound, the other
      // answer Graph gives for a mailbox it cannot reach) nothing of the account can be read, and
      // nothing is kept, so a mailbox set up later is found on a later call.
      if (error->kind == GraphError::Kind::NotFound && kWellKnown[i].second == ContainerRole::inbox) {
        co_return std::unexpected(mailbox_unreachable());
      }
      if (error->kind == GraphError::Kind::NotFound) continue;
      co_return std::unexpected(item_error(*error));
    }
    if (const std::string* id = gjson::string_member(std::get<gjson::Json>(o), "id")) {
      roles.entries.emplace_back(*id, kWellKnown[i].second);
    }
  }
  {
    std::lock_guard lock(roles_mutex_);
    roles_ = roles;
  }
  co_return roles;
}

ProviderTask<FolderPage> GraphProvider::folders(std::optional<std::string> cursor, RequestClass cls) {
  auto self = shared_from_this();
  auto roles = co_await well_known_folder_roles(cls);
  if (!roles) co_return std::unexpected(std::move(roles.error()));
  // (No conditional expressions over class temporaries in coroutines: g++ 12 miscompiles them.)
  std::string address = "/me/mailFolders/delta?$select=id,displayName,parentFolderId";
  if (cursor) address = *cursor;
  auto answer = co_await client_.send_json(GraphRequest::get(std::move(address)), cls);
  if (!answer && answer.error().kind == ProviderError::Kind::NotFound) co_return std::unexpected(mailbox_unreachable());
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto next = read_next_link(*answer);
  if (!next) co_return std::unexpected(ProviderError::transient("folder delta without a next or delta link"));
  FolderPage page;
  page.next = std::move(*next);
  if (const gjson::Json* value = gjson::member(*answer, "value"); value && value->is_array()) {
    for (const gjson::Json& element : *value) {
      const std::string* id = gjson::string_member(element, "id");
      if (!id) continue;
      if (gjson::member(element, "@removed")) {
        page.removed_folders.push_back(*id);
        continue;
      }
      RemoteFolder f;
      f.remote_id = *id;
      if (const std::string* name = gjson::string_member(element, "displayName")) f.name = *name;
      if (const std::string* parent = gjson::string_member(element, "parentFolderId")) f.parent_remote_id = *parent;
      f.role = roles->role_of(*id);
      page.folders.push_back(std::move(f));
    }
  }
  if (!page.next.is_done() || capabilities_.label_catalog == LabelCatalog::MessagesOnly) co_return page;
  auto categories_request = GraphRequest::get("/me/outlook/masterCategories?$select=displayName,color");
  auto categories = co_await client_.send_json(std::move(categories_request), cls);
  if (!categories) {
    const auto kind = categories.error().kind;
    if (kind == ProviderError::Kind::NotFound || kind == ProviderError::Kind::Permanent) co_return page;
    co_return std::unexpected(std::move(categories.error()));
  }
  if (const gjson::Json* value = gjson::member(*categories, "value"); value && value->is_array()) {
    for (const gjson::Json& element : *value) {
      if (auto label = read_category(element)) page.labels.push_back(std::move(*label));
    }
    page.all_labels = true;
  }
  co_return page;
}

ProviderTask<std::vector<MessageUpdate>> GraphProvider::locate(std::vector<std::string> ids, RequestClass cls) {
  auto self = shared_from_this();
  std::vector<MessageUpdate> out;
  if (ids.empty()) co_return out;
  std::vector<GraphRequest> requests;
  for (const std::string& id : ids) {
    requests.push_back(GraphRequest::get("/me/messages/" + encode_path_segment(id) + "?$select=parentFolderId"));
  }
  auto outcomes = co_await client_.batch(std::move(requests), cls);
  if (!outcomes) co_return std::unexpected(std::move(outcomes.error()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    MessageUpdate u;
    u.remote_id = ids[i];
    if (const auto* error = std::get_if<GraphError>(&(*outcomes)[i])) {
      if (error->kind != GraphError::Kind::NotFound) co_return std::unexpected(item_error(*error));
    } else if (const std::string* parent = gjson::string_member(std::get<gjson::Json>((*outcomes)[i]), "parentFolderId")) {
      u.containers = std::vector<std::string>{*parent};
    }
    out.push_back(std::move(u));
  }
  co_return out;
}

ProviderTask<std::optional<std::uint64_t>> GraphProvider::size(std::vector<std::string> folders, RequestClass cls) {
  auto self = shared_from_this();
  // No folders means the whole account, which Graph cannot count in one answer: not told.
  if (folders.empty()) co_return std::optional<std::uint64_t>();
  std::vector<GraphRequest> requests;
  for (const std::string& id : folders) {
    requests.push_back(GraphRequest::get("/me/mailFolders/" + encode_path_segment(id) + "?$select=totalItemCount"));
  }
  auto outcomes = co_await client_.batch(std::move(requests), cls);
  if (!outcomes) co_return std::unexpected(std::move(outcomes.error()));
  std::uint64_t total = 0;
  for (const Outcome& o : *outcomes) {
    if (const auto* error = std::get_if<GraphError>(&o)) {
      if (error->kind == GraphError::Kind::NotFound) continue;
      co_return std::unexpected(item_error(*error));
    }
    total += gjson::uint_member(std::get<gjson::Json>(o), "totalItemCount").value_or(0);
  }
  co_return std::optional<std::uint64_t>(total);
}

}  // namespace velmorant::graph
