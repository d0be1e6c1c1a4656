// The store operations behind the user's actions that change the lists on screen. Each runs its
// job on the interactive lane of the writer, waits for the reply and, after a success, waits
// until the view thread has delivered the write to every live view, so that a list reloaded when
// the call returns shows the change. A failed job returns its error at once, without waiting; a
// job that is dropped unrun (the writer stopped) fails with "writer stopped". Folder creation
// returns as soon as its job replies.
//
// An observer must not call one of these and block on it from inside its notification: the view
// thread would wait for itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/accounts/move_lookups.hpp"
#include "velmorant/store/changes/thread_commands.hpp"
#include "velmorant/store/changes/undo.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

struct Store;

namespace store {

[[nodiscard]] Result<CommandOutcome> move_threads(Store& store, const Destination& destination,
                                                  const std::vector<std::int64_t>& thread_ids,
                                                  std::optional<std::int64_t> folder_id,
                                                  std::optional<std::int64_t> label_id);
// Does not wait for the views.
[[nodiscard]] Result<std::int64_t> create_folder(Store& store, std::int64_t account_id, std::string_view name);
[[nodiscard]] Result<CommandOutcome> run_command(Store& store, std::string_view command,
                                                 std::optional<std::int64_t> folder_id,
                                                 const std::vector<std::int64_t>& thread_ids,
                                                 const CommandLookup& lookup = {});
// Gives the undo token.
[[nodiscard]] Result<std::string> discard_draft_message(Store& store, std::int64_t thread_id,
                                                        std::int64_t message_id);
[[nodiscard]] Result<UndoOutcome> undo(Store& store, std::string_view token);
[[nodiscard]] Result<CommandOutcome> set_label(Store& store, const std::vector<std::int64_t>& thread_ids,
                                               std::int64_t label_id, bool on);

}  // namespace store
}  // namespace velmorant
