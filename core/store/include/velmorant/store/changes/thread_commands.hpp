// The user's commands on selected threads (archive, trash, back to the inbox, read and flag
// toggles, split moves), moves to a folder, role or label, and adding or removing a label. Each
// runs in one writer job, changes the store at once, queues what the provider must learn and
// answers the toast's text with one undo token for the whole action.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/accounts/move_lookups.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The token the toast's Undo button passes back and what the toast shows.
struct CommandOutcome {
  std::optional<std::string> undo_token;
  std::string message;

  friend bool operator==(const CommandOutcome&, const CommandOutcome&) = default;
};

// What trashing the drafts of threads shown in Drafts did: one undo token and how many messages
// of the threads were in that folder.
struct TrashedDrafts {
  std::string undo_token;
  std::int64_t count = 0;
  friend bool operator==(const TrashedDrafts&, const TrashedDrafts&) = default;
};

// A command catalogue entry as the store needs it: its title and whether the shell runs it.
struct CommandEntry {
  std::string title;
  bool shell = false;
};
// Looks a command up by its interface name ("moveToFolder"); none when it is not catalogued.
using CommandLookup = std::function<std::optional<CommandEntry>(std::string_view)>;

namespace outbox {

// Runs one of the thirteen core commands, named as the interface names them ("archive",
// "toggleRead", "alwaysDiscard", ...), on the threads shown in `shown_folder`. Any other command
// is refused: "{title} runs in the shell, not the core" when `lookup` says the shell runs it,
// else "{Command} is not a core command".
[[nodiscard]] Result<CommandOutcome> run_command(WriteTx& tx, std::string_view command,
                                                 const std::vector<std::int64_t>& thread_ids,
                                                 std::optional<std::int64_t> shown_folder,
                                                 const CommandLookup& lookup = {});

// Moves threads to a role, a folder or a label (`move_threads_to_label`), from the folder or label
// they are shown in.
[[nodiscard]] Result<CommandOutcome> move_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                                  const Destination& destination,
                                                  std::optional<std::int64_t> shown_folder,
                                                  std::optional<std::int64_t> shown_label);

// Adds or removes a label on threads; adding a label of an exclusive group says which labels it
// replaced.
[[nodiscard]] Result<CommandOutcome> label_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                                   std::int64_t label_id, bool add);

// Trashing threads while Drafts is shown: editable drafts are discarded, the other messages in
// Drafts go to the Trash, under one token. NotFound when no message of the threads is in Drafts.
[[nodiscard]] Result<TrashedDrafts> trash_drafts(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                                 std::int64_t drafts_folder);

// Discards the one draft message shown in a thread: its draft when it has one being edited, else
// the message alone goes to the Trash. InvalidArgument "that message isn't a draft in this
// conversation" or "this draft is being sent".
[[nodiscard]] Result<std::string> discard_draft_message(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id);

}  // namespace outbox

// The branch of `outbox::move_threads` for a label destination.
[[nodiscard]] Result<CommandOutcome> move_threads_to_label(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                                           std::int64_t label_id,
                                                           std::optional<std::int64_t> shown_folder,
                                                           std::optional<std::int64_t> shown_label);

}  // namespace velmorant
