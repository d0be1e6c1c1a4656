// A provider whose drafts outlive the process: saves, sends and deletions are answered from a
// journal file, one line each, written before the answer, so a process killed right after the
// provider took a send finds that send again after a restart. Everything else goes to the inner
// provider. Every third send answers "timed out" although it went out, as a lost answer would.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "velmorant/core/provider.hpp"

namespace velmorant::engine::testing {

// What a journal says, read back.
struct LedgerState {
  std::map<std::string, int> saves;   // provider draft id -> saves
  std::map<std::string, int> sends;   // provider draft id -> sends
  std::map<std::string, int> deletes;
  std::size_t lines = 0;
};
[[nodiscard]] LedgerState read_ledger(const std::filesystem::path& file);

class SendLedger final : public Provider {
 public:
  SendLedger(std::shared_ptr<Provider> inner, std::filesystem::path file);

  const AccountCapabilities& capabilities() const override { return inner_->capabilities(); }
  ProviderTask<FolderPage> folders(std::optional<std::string> cursor, RequestClass cls) override;
  ProviderTask<ContainerPage> delta(std::string folder, bool full, std::optional<std::string> cursor,
                                    RequestClass cls) override;
  ProviderTask<std::vector<ProviderResult<ContainerPage>>> poll(std::vector<FolderCursor> pairs,
                                                                 RequestClass cls) override;
  ProviderTask<std::vector<MessageUpdate>> locate(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<AccountPage> account(bool full, std::optional<std::string> cursor, RequestClass cls) override;
  ProviderTask<std::vector<RemoteMessage>> messages(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<std::optional<std::uint64_t>> size(std::vector<std::string> folders, RequestClass cls) override;
  ProviderTask<std::vector<MessageBody>> bodies(std::vector<std::string> ids, RequestClass cls) override;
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
  std::vector<std::string> scopes(bool send) const override { return inner_->scopes(send); }

 private:
  // Appends one line ("save id", "send id", "delete id") in one write.
  void note(std::string_view what, const std::string& id);

  std::shared_ptr<Provider> inner_;
  std::filesystem::path file_;
  std::mutex lock_;
  LedgerState state_;
};

}  // namespace velmorant::engine::testing
