// Thread commands and undo: the write-access check, then the store's own command jobs (which wait
// for the views) or, for the read and flag marks, one job of the core's own that does not.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "velmorant/ffi/core.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/changes/waiting_writes.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

constexpr std::string_view kReadOnly = "mailbox writes (this account can't change mail)";

// The commands that change only local triage state (training labels, triage memory), never
// anything the provider holds.
constexpr std::array<CommandId, 8> kTriageCommands{
    CommandId::moveToAct,  CommandId::moveToDecide, CommandId::moveToRead, CommandId::moveToDiscard,
    CommandId::alwaysAct,  CommandId::alwaysDecide, CommandId::alwaysRead, CommandId::alwaysDiscard,
};

bool is_triage_command(CommandId command) {
  return std::find(kTriageCommands.begin(), kTriageCommands.end(), command) != kTriageCommands.end();
}

// The catalogue entry of a command named as the interface names it, for the store's refusal text.
std::optional<CommandEntry> catalogue_entry(std::string_view name) {
  for (CommandInfo& info : commands::catalogue()) {
    if (commands::id_name(info.id) != name) continue;
    return CommandEntry{std::move(info.title), info.scope == CommandScope::shell};
  }
  return std::nullopt;
}

Result<std::string> set_threads_mark(Core& core, const std::vector<std::int64_t>& threads, const outbox::ThreadMark& mark) {
  if (auto allowed = core.check_thread_write_access(threads); !allowed) return std::unexpected(allowed.error());
  return core.write([&](WriteTx& tx) { return outbox::mark_threads(tx, threads, mark); });
}

}  // namespace

Status Core::check_thread_write_access(const std::vector<std::int64_t>& threads) {
  if (threads.empty()) return {};
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  for (const std::int64_t thread : threads) {
    auto access = lib::thread_write_access(**engine, thread);
    if (!access) return std::unexpected(std::move(access.error()));
    if (*access && !**access) return std::unexpected(CoreError::not_configured(std::string(kReadOnly)));
  }
  return {};
}

Result<std::string> Core::set_threads_read(const std::vector<std::int64_t>& threads, bool read) {
  return set_threads_mark(*this, threads, ThreadChange::SetRead{read});
}

Result<std::string> Core::set_threads_flagged(const std::vector<std::int64_t>& threads, bool flagged) {
  return set_threads_mark(*this, threads, ThreadChange::SetFlag{flagged});
}

Result<CommandOutcome> Core::run_command(CommandId command, std::optional<std::int64_t> folder,
                                         const std::vector<std::int64_t>& threads) {
  if (!is_triage_command(command)) {
    if (auto allowed = check_thread_write_access(threads); !allowed) return std::unexpected(allowed.error());
  }
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  return store::run_command(**opened, commands::id_name(command), folder, threads, catalogue_entry);
}

Result<CommandOutcome> Core::move_threads(const Destination& destination, const std::vector<std::int64_t>& threads,
                                          std::optional<std::int64_t> folder, std::optional<std::int64_t> label) {
  if (auto allowed = check_thread_write_access(threads); !allowed) return std::unexpected(allowed.error());
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  return store::move_threads(**opened, destination, threads, folder, label);
}

Result<CommandOutcome> Core::set_label(const std::vector<std::int64_t>& threads, std::int64_t label, bool on) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto local = read::label_is_local(*(*opened)->readers, label);
  if (!local) return std::unexpected(std::move(local.error()));
  if (!*local) {
    if (auto allowed = check_thread_write_access(threads); !allowed) return std::unexpected(allowed.error());
  }
  return store::set_label(**opened, threads, label, on);
}

Result<UndoOutcome> Core::undo(std::string_view token) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  return store::undo(**opened, token);
}

Status Core::mark_seen(std::int64_t thread, std::int64_t message) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  store::touch_clock(**opened);
  return store::mark_seen(**opened, thread, message);
}

}  // namespace velmorant
