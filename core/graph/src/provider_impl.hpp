// The Graph provider's class (private); its operations are spread over the provider_*.cpp files
// by concern: catalogue, feeds, content, changes, search and drafts.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "client.hpp"
#include "readers.hpp"
#include "velmorant/graph/graph_provider.hpp"
#include "velmorant/graph/kept_state.hpp"

namespace velmorant::graph {

class GraphProvider final : public Provider, public std::enable_shared_from_this<GraphProvider> {
 public:
  GraphProvider(GraphAccount account, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<WallClock> clock,
                Settings settings, std::shared_ptr<Transport> transport);

  const AccountCapabilities& capabilities() const override { return capabilities_; }
  ProviderTask<FolderPage> folders(std::optional<std::string> cursor, RequestClass cls) override;
  ProviderTask<ContainerPage> delta(std::string folder, bool full, std::optional<std::string> cursor,
                                    RequestClass cls) override;
  ProviderTask<std::vector<ProviderResult<ContainerPage>>> poll(std::vector<FolderCursor> pairs,
                                                                 RequestClass cls) override;
  ProviderTask<std::vector<MessageUpdate>> locate(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<std::optional<std::uint64_t>> size(std::vector<std::string> folders, RequestClass cls) override;
  ProviderTask<std::vector<MessageBody>> bodies(std::vector<std::string> ids, RequestClass cls) override;
  // The batch outcomes of body requests, in halves when their answers together are too large.
  Awaitable<ProviderResult<std::vector<Outcome>>> body_outcomes(std::vector<GraphRequest> requests, std::uint8_t cls);
  ProviderTask<std::vector<HeadersOf>> headers(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<std::vector<std::uint8_t>> attachment(std::string message_id, std::string attachment_id,
                                                     RequestClass cls) override;
  ProviderTask<std::uint64_t> attachment_to(std::string message_id, std::string attachment_id,
                                            std::shared_ptr<ByteSink> sink, RequestClass cls) override;
  ProviderTask<std::vector<ApplyOutcome>> apply(std::vector<MessageChange> changes, WritePermit permit) override;
  ProviderTask<LabelChangeOutcome> change_label(LabelChange change, WritePermit permit) override;
  ProviderTask<FolderCreateOutcome> create_folder(std::string name, WritePermit permit) override;
  ProviderTask<SavedDraft> save_draft(DraftSave save, WritePermit permit) override;
  ProviderTask<std::monostate> delete_draft(std::string draft_id, WritePermit permit) override;
  ProviderTask<std::optional<std::string>> send_draft(DraftHandle handle, std::optional<std::int64_t> send_at,
                                                      WritePermit permit) override;
  ProviderTask<SendState> send_state(DraftHandle handle, std::optional<std::string> state) override;
  ProviderTask<std::vector<PersonMatch>> search_people(std::string query, std::uint32_t max,
                                                       RequestClass cls) override;
  ProviderTask<ServerHits> search_server(SearchQuery query, std::optional<std::string> page, std::uint32_t max,
                                         RequestClass cls) override;
  std::vector<std::string> scopes(bool send) const override;
  std::optional<std::string> claims_challenge() const override { return client_.claims_challenge(); }

  GraphClient& client() { return client_; }

  // The cached well-known folder roles, resolved in one batch the first time.
  Awaitable<ProviderResult<WellKnownRoles>> well_known_folder_roles(std::uint8_t cls);
  [[nodiscard]] std::optional<WellKnownRoles> cached_roles() const;
  // The first page of a walk or the next page of a cursor.
  [[nodiscard]] GraphRequest delta_request(std::string_view folder, bool full, const std::optional<std::string>& cursor) const;

  // Drafts (provider_drafts.cpp).
  Awaitable<ProviderResult<std::optional<std::pair<std::string, std::string>>>> find_category(std::string name);
  Awaitable<ProviderResult<std::vector<ListedAttachment>>> list_attachments(std::string path);
  // The draft's files made the mailbox copy's attachments (`AttachmentSync`, attachment_sync.cpp).
  Awaitable<ProviderResult<std::monostate>> sync_attachments(const OutgoingDraft& draft, std::string draft_id,
                                                             const DraftSave& save, KeptState& kept);
  // The first message of a well-known folder ("drafts", "sentitems") that carries our mark.
  Awaitable<ProviderResult<std::optional<gjson::Json>>> find_marked(std::string folder, std::string mark);
  // The mark of a draft: its kept state's, the one this provider gave it, or the draft's own
  // property read back from the service; none for a draft made without one.
  Awaitable<ProviderResult<std::optional<std::string>>> mark_of(const DraftHandle& handle,
                                                                const std::optional<std::string>& state);

 private:
  GraphClient client_;
  std::shared_ptr<WallClock> clock_;
  AccountCapabilities capabilities_;
  mutable std::mutex roles_mutex_;
  std::optional<WellKnownRoles> roles_;
  // Draft id -> the mark saved with it, so a send needs no read of it.
  std::mutex marks_mutex_;
  std::map<std::string, std::string> marks_;
};

// The whole-call error of a batch item's failure.
inline ProviderError item_error(const GraphError& e) { return to_provider_error(e); }
// The error of a mailbox Graph cannot reach, however Graph said so (MailboxNotEnabledForRESTAPI, or
// ResourceNotFound for the mailbox's own folders).
[[nodiscard]] ProviderError mailbox_unreachable();

}  // namespace velmorant::graph
