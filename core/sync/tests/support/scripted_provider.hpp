// A provider for engine tests that lets a test script the faults a mail service shows: calls that
// never answer, one failing entry in a `poll` answer, short `apply` answers and per-item
// rejections. Whole-call failures (`Throttled`, `CursorExpired`, `Offline`, `Transient`), refused
// bodies and delays come from the demo mailbox's own hooks. Every call is logged, also to a file
// when one is given, so a test can follow a process it kills.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/core/provider.hpp"

namespace velmorant::engine::testing {

class ScriptedProvider final : public Provider {
 public:
  explicit ScriptedProvider(std::shared_ptr<Provider> inner, std::optional<std::filesystem::path> log_file = {});

  // The next call of `operation` never answers.
  void hang_next(std::string operation);
  // The call of `operation` after the next `skip` ones fails with `error`.
  void fail_later(std::string operation, std::size_t skip, ProviderError error);
  // The next call of `operation` reaches the provider, but its answer is lost on the way back:
  // the caller gets `error`.
  void lose_answer(std::string operation, ProviderError error);
  // The next `folders` call reads its answer, then keeps it until `release_folders`: a listing on
  // its way back while the test makes other things happen.
  void hold_folders();
  void release_folders();
  // Whether a `folders` answer is kept now.
  [[nodiscard]] bool holding_folders() const;
  // `folders` answers also list these labels, every label the provider has, as a service that
  // lists its labels there does.
  void list_labels(std::function<std::vector<RemoteLabel>()> labels);
  // Runs after every `change_label` and `create_folder` the provider answered, before the answer
  // goes back (a test keeps the provider's state in a file there, to follow a killed process).
  void after_catalogue_write(std::function<void()> hook);
  // In the next `poll` answer, the entry of this folder is the error.
  void fail_poll_entry(std::string folder, ProviderError error);
  // The next `apply` answers only its first `count` outcomes.
  void short_apply(std::size_t count);
  // The next `apply` answers these outcomes (by position) in place of the provider's.
  void override_apply(std::vector<ApplyOutcome> outcomes);
  [[nodiscard]] std::vector<std::string> log() const;
  [[nodiscard]] std::size_t calls_of(std::string_view operation) const;
  // The request class of every `attachment` call, in order.
  [[nodiscard]] std::vector<RequestClass> attachment_classes() const;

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
  // Logs the call; true when it is to hang.
  bool begin(std::string_view operation);
  // The scripted failure of this call, if any (counts the call).
  std::optional<ProviderError> later_failure(std::string_view operation);
  // The error standing for a lost answer of this call, if any.
  std::optional<ProviderError> lost_answer(std::string_view operation);
  Awaitable<void> hang();

  std::shared_ptr<Provider> inner_;
  std::optional<std::filesystem::path> log_file_;
  mutable std::mutex lock_;
  std::vector<std::string> log_;
  std::map<std::string, int, std::less<>> hangs_;
  std::map<std::string, ProviderError> poll_failures_;
  struct Later {
    std::size_t skip = 0;
    ProviderError error;
  };
  std::map<std::string, Later, std::less<>> later_;
  std::map<std::string, ProviderError, std::less<>> lost_;
  enum class Hold : std::uint8_t { none, next, holding, released };
  Hold folders_hold_ = Hold::none;
  std::function<std::vector<RemoteLabel>()> labels_;
  std::function<void()> after_write_;
  void wrote();
  std::optional<std::size_t> short_apply_;
  std::vector<RequestClass> attachment_classes_;
  std::optional<std::vector<ApplyOutcome>> apply_override_;
};

}  // namespace velmorant::engine::testing
