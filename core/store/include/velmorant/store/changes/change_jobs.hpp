// Writer job bodies of the user's changes to mail: each runs one store operation inside the job's
// transaction and replies with its result. The core service submits them on the interactive lane
// and waits for the views after a successful reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/changes/thread_commands.hpp"
#include "velmorant/store/changes/undo.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/accounts/move_lookups.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::jobs {

// Undoes any undo token (outbox::undo).
[[nodiscard]] Result<UndoOutcome> undo(WriteTx& tx, std::string_view token);

// Moves threads (outbox::move_threads).
[[nodiscard]] Result<CommandOutcome> move_threads(WriteTx& tx, const Destination& destination,
                                                  const std::vector<std::int64_t>& thread_ids,
                                                  std::optional<std::int64_t> folder_id,
                                                  std::optional<std::int64_t> label_id);

// Runs a core command on threads (outbox::run_command).
[[nodiscard]] Result<CommandOutcome> run_command(WriteTx& tx, std::string_view command,
                                                 std::optional<std::int64_t> folder_id,
                                                 const std::vector<std::int64_t>& thread_ids,
                                                 const CommandLookup& lookup = {});

// Puts a label on threads or takes it off (outbox::label_threads).
[[nodiscard]] Result<CommandOutcome> set_label(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                               std::int64_t label_id, bool on);

// Discards the draft message shown in a thread (outbox::discard_draft_message).
[[nodiscard]] Result<std::string> discard_draft_message(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id);

}  // namespace velmorant::jobs
