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

#include "support/forwarding_provider.hpp"

namespace velmorant::engine::testing {

// What a journal says, read back.
struct LedgerState {
  std::map<std::string, int> saves;   // provider draft id -> saves
  std::map<std::string, int> sends;   // provider draft id -> sends
  std::map<std::string, int> deletes;
  std::size_t lines = 0;
};
[[nodiscard]] LedgerState read_ledger(const std::filesystem::path& file);

class SendLedger final : public ForwardingProvider {
 public:
  SendLedger(std::shared_ptr<Provider> inner, std::filesystem::path file);

  ProviderTask<SavedDraft> save_draft(DraftSave save, WritePermit permit) override;
  ProviderTask<std::monostate> delete_draft(std::string draft_id, WritePermit permit) override;
  ProviderTask<std::optional<std::string>> send_draft(DraftHandle handle, std::optional<std::int64_t> send_at,
                                                      WritePermit permit) override;
  ProviderTask<SendState> send_state(DraftHandle handle, std::optional<std::string> state) override;

 private:
  // Appends one line ("save id", "send id", "delete id") in one write.
  void note(std::string_view what, const std::string& id);

  std::filesystem::path file_;
  std::mutex lock_;
  LedgerState state_;
};

}  // namespace velmorant::engine::testing
