/*
 * Forwards each job to its outbox function, adding no checks and returning the result or error as
 * it comes. Mind the argument order: the outbox functions that act on several threads take the
 * thread ids right after the transaction, while these wrappers don't all do so.
 */
#include "velmorant/store/changes/change_jobs.hpp"

namespace velmorant::jobs {

Result<UndoOutcome> undo(WriteTx& tx, std::string_view token) { return outbox::undo(tx, token); }

Result<CommandOutcome> move_threads(WriteTx& tx, const Destination& destination,
                                    const std::vector<std::int64_t>& thread_ids, std::optional<std::int64_t> folder_id,
                                    std::optional<std::int64_t> label_id) {
  return outbox::move_threads(tx, thread_ids, destination, folder_id, label_id);
}

// folder_id comes before thread_ids here and after them in the outbox call.
Result<CommandOutcome> run_command(WriteTx& tx, std::string_view command, std::optional<std::int64_t> folder_id,
                                   const std::vector<std::int64_t>& thread_ids, const CommandLookup& lookup) {
  return outbox::run_command(tx, command, thread_ids, folder_id, lookup);
}

Result<CommandOutcome> set_label(WriteTx& tx, const std::vector<std::int64_t>& thread_ids, std::int64_t label_id,
                                 bool on) {
  return outbox::label_threads(tx, thread_ids, label_id, on);
}

Result<std::string> discard_draft_message(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id) {
  return outbox::discard_draft_message(tx, thread_id, message_id);
}

}  // namespace velmorant::jobs
