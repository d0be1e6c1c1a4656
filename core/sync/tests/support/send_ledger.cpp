#include "support/send_ledger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>

namespace velmorant::engine::testing {

LedgerState read_ledger(const std::filesystem::path& file) {
  LedgerState state;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string what = line.substr(0, space);
    const std::string id = line.substr(space + 1);
    if (what == "save") ++state.saves[id];
    if (what == "send") ++state.sends[id];
    if (what == "delete") ++state.deletes[id];
    ++state.lines;
  }
  return state;
}

SendLedger::SendLedger(std::shared_ptr<Provider> inner, std::filesystem::path file)
    : ForwardingProvider(std::move(inner)), file_(std::move(file)), state_(read_ledger(file_)) {}

void SendLedger::note(std::string_view what, const std::string& id) {
  // One write with O_APPEND: the line is the provider's record the moment it returns, whatever
  // happens to this process afterwards.
  const std::string line = fmt::format("{} {}\n", what, id);
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  ++state_.lines;
}

ProviderTask<SavedDraft> SendLedger::save_draft(DraftSave save, WritePermit permit) {
  if (auto no = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages")) {
    co_return std::unexpected(std::move(*no));
  }
  std::lock_guard hold(lock_);
  std::string id;
  if (save.handle) {
    id = save.handle->draft_id;
    if (!state_.saves.contains(id) || state_.deletes.contains(id) || state_.sends.contains(id)) {
      co_return std::unexpected(ProviderError::not_found());
    }
  } else {
    std::size_t made = 0;
    for (const auto& [_, n] : state_.saves) made += static_cast<std::size_t>(n);
    id = fmt::format("ledger-draft-{}", made + 1);
  }
  note("save", id);
  ++state_.saves[id];
  co_return SavedDraft{DraftHandle{id, id}, std::nullopt, std::nullopt, std::nullopt};
}

ProviderTask<std::monostate> SendLedger::delete_draft(std::string draft_id, WritePermit permit) {
  if (auto no = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages")) {
    co_return std::unexpected(std::move(*no));
  }
  std::lock_guard hold(lock_);
  if (!state_.saves.contains(draft_id) || state_.deletes.contains(draft_id)) {
    co_return std::unexpected(ProviderError::not_found());
  }
  note("delete", draft_id);
  ++state_.deletes[draft_id];
  co_return std::monostate{};
}

ProviderTask<std::optional<std::string>> SendLedger::send_draft(DraftHandle handle, std::optional<std::int64_t>,
                                                                WritePermit permit) {
  if (auto no = provider::refuse_unpermitted(permit, WritePermit::Send, "sending mail")) {
    co_return std::unexpected(std::move(*no));
  }
  std::lock_guard hold(lock_);
  const std::string& id = handle.draft_id;
  if (!state_.saves.contains(id) || state_.deletes.contains(id)) co_return std::unexpected(ProviderError::not_found());
  // A second send of one draft is recorded too: the check after the run counts it.
  note("send", id);
  ++state_.sends[id];
  std::size_t sends = 0;
  for (const auto& [_, n] : state_.sends) sends += static_cast<std::size_t>(n);
  if (sends % 3 == 0) co_return std::unexpected(ProviderError::transient("timed out"));
  co_return std::optional<std::string>(id);
}

ProviderTask<SendState> SendLedger::send_state(DraftHandle handle, std::optional<std::string>) {
  std::lock_guard hold(lock_);
  const std::string& id = handle.draft_id;
  if (state_.sends.contains(id)) co_return SendState::sent(id);
  if (state_.saves.contains(id)) co_return SendState::not_sent();
  co_return SendState::unknown();
}

}  // namespace velmorant::engine::testing
