// The demo provider: the provider contract over a shared demo mailbox. Each asynchronous
// operation owns its arguments and a shared reference to the mailbox; with the mailbox's test
// hooks off every one answers when first awaited.
#pragma once

#include <memory>

#include "velmorant/core/provider.hpp"
#include "velmorant/sync/fake_mailbox.hpp"

namespace velmorant::fake {

// The listing window of fast mode: 90 days.
inline constexpr std::int64_t kFastWindowMs = 7'776'000'000;

// Holds no mail of its own: its one member is the shared mailbox, so two providers built over the
// same mailbox see each other's changes. Reads take a `RequestClass` and writes a `WritePermit`;
// `send_state` takes neither.
class FakeProvider final : public Provider {
 public:
  // Shares ownership, so a registered mailbox stays findable through `registered_mailbox` at least
  // as long as this provider lives.
  explicit FakeProvider(std::shared_ptr<Mailbox> mailbox);

  // The reference is to the provider's own member; copy the pointer to keep the mailbox beyond the
  // provider's life.
  [[nodiscard]] const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

  const AccountCapabilities& capabilities() const override;
  ProviderTask<FolderPage> folders(std::optional<std::string> cursor, RequestClass cls) override;
  // A cursor carries its place in its text: "fake:delta:fast:12:0" parses to fast mode, sequence
  // 12 and window start 0, and `changed_after(12)` then begins with change 13.
  ProviderTask<ContainerPage> delta(std::string folder, bool full, std::optional<std::string> cursor,
                                    RequestClass cls) override;
  // Each page has its own result, so one folder can fail while the others still deliver.
  ProviderTask<std::vector<ProviderResult<ContainerPage>>> poll(std::vector<FolderCursor> pairs,
                                                                 RequestClass cls) override;
  ProviderTask<std::vector<MessageUpdate>> locate(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<AccountPage> account(bool full, std::optional<std::string> cursor, RequestClass cls) override;
  ProviderTask<std::vector<RemoteMessage>> messages(std::vector<std::string> ids, RequestClass cls) override;
  // An absent count differs from 0, which is why the mailbox's size override is an optional within
  // an optional.
  ProviderTask<std::optional<std::uint64_t>> size(std::vector<std::string> folders, RequestClass cls) override;
  // Ids given to `refuse_body` are left out, so the answer can be shorter than `ids` and must not
  // be paired with it by position.
  ProviderTask<std::vector<MessageBody>> bodies(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<std::vector<HeadersOf>> headers(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<std::vector<std::uint8_t>> attachment(std::string message_id, std::string attachment_id,
                                                     RequestClass cls) override;
  // In two halves, as an answer from the network arrives in pieces.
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
  // Unless the mailbox has `full_detail` on, a hit may not have been tested against every filter
  // of the query.
  ProviderTask<ServerHits> search_server(SearchQuery query, std::optional<std::string> page, std::uint32_t max,
                                         RequestClass cls) override;
  std::vector<std::string> scopes(bool send) const override;

 private:
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace velmorant::fake
