// Bodies of the core object's exports for views, thread commands, undo, swipes and the triage
// panel. Each calls one operation of the core object; the frame around it lifts the arguments and
// lowers the result or the error.
#include "velmorant/ffi/interface/bodies.hpp"

namespace velmorant::abi::bodies {

// Returned without a Result, so there is no error for the caller to handle.
std::string core_data_dir(const std::shared_ptr<Core>& self) { return self->data_dir(); }

Result<std::optional<InlineImage>> core_inline_image(const std::shared_ptr<Core>& self, std::int64_t message,
                                                     std::string content_id) {
  return self->inline_image(message, content_id);
}

// The interface lists the threads before the destination, while the core wants the destination
// first, so the arguments are put in the core's order here.
Result<CommandOutcome> core_move_threads(const std::shared_ptr<Core>& self, std::vector<std::int64_t> threads,
                                         Destination destination, std::optional<std::int64_t> folder,
                                         std::optional<std::int64_t> label) {
  // Folder and label are both optional 64-bit ids. A swap of these two would compile and move the
  // threads with the wrong context, unlike a swap of destination and threads, whose types differ.
  return self->move_threads(destination, threads, folder, label);
}

// The time comes from the core object, which runs on the clock port given to core_new or on its
// own clock when none was given. With a supplied clock it need not agree with the system's time.
std::int64_t core_now_ms(const std::shared_ptr<Core>& self) { return self->now_ms(); }

// The view is a shared object that stays alive after this call for as long as someone holds it.
Result<std::shared_ptr<MailView>> core_open_view(const std::shared_ptr<Core>& self, ViewSpec spec) {
  return self->open_view(spec);
}

PlatformStatus core_platform_status(const std::shared_ptr<Core>& self) { return self->platform_status(); }

Result<CommandOutcome> core_run_command(const std::shared_ptr<Core>& self, CommandId command,
                                        std::vector<std::int64_t> threads, std::optional<std::int64_t> folder) {
  // The folder goes ahead of the threads in the core's order, the reverse of the interface's.
  return self->run_command(command, folder, threads);
}

Result<std::int64_t> core_seed_demo_mailbox(const std::shared_ptr<Core>& self, std::uint32_t count) {
  return self->seed_demo_mailbox(count);
}

// One call both puts a label on and takes it off, depending on the flag, and the same value
// applies to the whole list of threads.
Result<CommandOutcome> core_set_label(const std::shared_ptr<Core>& self, std::vector<std::int64_t> threads,
                                      std::int64_t label, bool on) {
  return self->set_label(threads, label, on);
}

// Takes a full Swipes value, not a single change. To alter one part, start from what core_swipes
// answers, or the rest is replaced by whatever the new value holds.
Status core_set_swipes(const std::shared_ptr<Core>& self, Swipes swipes) { return self->set_swipes(swipes); }

// The flag names the state wanted and is no toggle, so repeating the call with the same value asks
// for the same end state.
Result<std::string> core_set_threads_flagged(const std::shared_ptr<Core>& self, std::vector<std::int64_t> threads,
                                             bool flagged) {
  return self->set_threads_flagged(threads, flagged);
}

Result<std::string> core_set_threads_read(const std::shared_ptr<Core>& self, std::vector<std::int64_t> threads,
                                          bool read) {
  return self->set_threads_read(threads, read);
}

Result<Swipes> core_swipes(const std::shared_ptr<Core>& self) { return self->swipes(); }

Result<UndoOutcome> core_undo(const std::shared_ptr<Core>& self, std::string token) { return self->undo(token); }

// An entry has no id of its own here; account, scope and key name it together, so the key must go
// with the scope it was listed under.
Status core_remove_triage_memory(const std::shared_ptr<Core>& self, std::int64_t account, MemoryScope scope,
                                 std::string key) {
  return self->remove_triage_memory(account, scope, key);
}

Result<SearchIndexProgress> core_search_index_progress(const std::shared_ptr<Core>& self) {
  return self->search_index_progress();
}

Result<std::vector<TriageMemoryEntry>> core_triage_memory(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->triage_memory(account);
}

Result<TriageStats> core_triage_stats(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->triage_stats(account);
}

Result<TriageWhy> core_triage_why(const std::shared_ptr<Core>& self, std::int64_t thread) {
  return self->triage_why(thread);
}

}  // namespace velmorant::abi::bodies
