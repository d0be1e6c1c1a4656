// A provider that hands every call to another one. A test double that changes a few operations
// derives from it and overrides just those.
#pragma once

#include <memory>
#include <utility>

#include "velmorant/core/provider.hpp"

namespace velmorant::engine::testing {

// Overrides take effect only for calls that come in through this object. When an operation of the
// inner provider uses another of its own operations, that call stays inside the inner provider and
// doesn't reach an override made here.
class ForwardingProvider : public Provider {
 public:
  // `inner` must not be null: the methods below dereference it without a check.
  explicit ForwardingProvider(std::shared_ptr<Provider> inner) : inner_(std::move(inner)) {}

  // The reference points into the inner provider, so it is good only as long as that provider
  // lives.
  const AccountCapabilities& capabilities() const override { return inner_->capabilities(); }
  // Like the other operations here, this is a plain function and not a coroutine: it returns the
  // inner provider's own task, and no code of this class runs once the task is handed over. An
  // override that changes an answer has to be a coroutine itself and co_await the inner call.
  ProviderTask<FolderPage> folders(std::optional<std::string> cursor, RequestClass cls) override {
    return inner_->folders(std::move(cursor), cls);
  }
  ProviderTask<ContainerPage> delta(std::string folder, bool full, std::optional<std::string> cursor,
                                    RequestClass cls) override {
    return inner_->delta(std::move(folder), full, std::move(cursor), cls);
  }
  // There are two levels of result, one for the poll as a whole and one for each entry, and both
  // pass through untouched. An override can therefore fail a single entry while the poll succeeds.
  ProviderTask<std::vector<ProviderResult<ContainerPage>>> poll(std::vector<FolderCursor> pairs,
                                                                 RequestClass cls) override {
    return inner_->poll(std::move(pairs), cls);
  }
  ProviderTask<std::vector<MessageUpdate>> locate(std::vector<std::string> ids, RequestClass cls) override {
    return inner_->locate(std::move(ids), cls);
  }
  ProviderTask<AccountPage> account(bool full, std::optional<std::string> cursor, RequestClass cls) override {
    return inner_->account(full, std::move(cursor), cls);
  }
  ProviderTask<std::vector<RemoteMessage>> messages(std::vector<std::string> ids, RequestClass cls) override {
    return inner_->messages(std::move(ids), cls);
  }
  ProviderTask<std::optional<std::uint64_t>> size(std::vector<std::string> folders, RequestClass cls) override {
    return inner_->size(std::move(folders), cls);
  }
  ProviderTask<std::vector<MessageBody>> bodies(std::vector<std::string> ids, RequestClass cls) override {
    return inner_->bodies(std::move(ids), cls);
  }
  ProviderTask<std::vector<HeadersOf>> headers(std::vector<std::string> ids, RequestClass cls) override {
    return inner_->headers(std::move(ids), cls);
  }
  ProviderTask<std::vector<std::uint8_t>> attachment(std::string message_id, std::string attachment_id,
                                                     RequestClass cls) override {
    return inner_->attachment(std::move(message_id), std::move(attachment_id), cls);
  }
  // Forwarded on its own and not by way of `attachment`, so a double that changes how attachments
  // are fetched has to override both.
  ProviderTask<std::uint64_t> attachment_to(std::string message_id, std::string attachment_id,
                                            std::shared_ptr<ByteSink> sink, RequestClass cls) override {
    return inner_->attachment_to(std::move(message_id), std::move(attachment_id), std::move(sink), cls);
  }
  // The permit is passed on as it came, here and in the other writes; this class neither checks
  // nor replaces it.
  ProviderTask<std::vector<ApplyOutcome>> apply(std::vector<MessageChange> changes, WritePermit permit) override {
    return inner_->apply(std::move(changes), permit);
  }
  ProviderTask<LabelChangeOutcome> change_label(LabelChange change, WritePermit permit) override {
    return inner_->change_label(std::move(change), permit);
  }
  ProviderTask<FolderCreateOutcome> create_folder(std::string name, WritePermit permit) override {
    return inner_->create_folder(std::move(name), permit);
  }
  ProviderTask<SavedDraft> save_draft(DraftSave save, WritePermit permit) override {
    return inner_->save_draft(std::move(save), permit);
  }
  ProviderTask<std::monostate> delete_draft(std::string draft_id, WritePermit permit) override {
    return inner_->delete_draft(std::move(draft_id), permit);
  }
  // An empty `send_at` stays empty: no time is filled in on the way.
  ProviderTask<std::optional<std::string>> send_draft(DraftHandle handle, std::optional<std::int64_t> send_at,
                                                      WritePermit permit) override {
    return inner_->send_draft(std::move(handle), send_at, permit);
  }
  ProviderTask<SendState> send_state(DraftHandle handle, std::optional<std::string> state) override {
    return inner_->send_state(std::move(handle), std::move(state));
  }
  ProviderTask<std::vector<PersonMatch>> search_people(std::string query, std::uint32_t max,
                                                       RequestClass cls) override {
    return inner_->search_people(std::move(query), max, cls);
  }
  ProviderTask<ServerHits> search_server(SearchQuery query, std::optional<std::string> page, std::uint32_t max,
                                         RequestClass cls) override {
    return inner_->search_server(std::move(query), std::move(page), max, cls);
  }
  // These last three answer at once instead of through a task, and describe the inner provider, so
  // a caller sees the same scopes, push source and challenge as without the wrapper.
  std::vector<std::string> scopes(bool send) const override { return inner_->scopes(send); }
  std::shared_ptr<PushSource> push_source() const override { return inner_->push_source(); }
  std::optional<std::string> claims_challenge() const override { return inner_->claims_challenge(); }

 protected:
  // For overrides that still need the real operation. It is a reference to this object's member:
  // copy the pointer to keep the inner provider beyond the life of the wrapper.
  const std::shared_ptr<Provider>& inner() const { return inner_; }

 private:
  std::shared_ptr<Provider> inner_;
};

}  // namespace velmorant::engine::testing
