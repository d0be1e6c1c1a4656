#include "velmorant/store/changes/waiting_writes.hpp"

#include <utility>

#include "velmorant/store/changes/change_jobs.hpp"
#include "velmorant/store/changes/folder_create.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant::store {
namespace {

enum class Wait : bool { no, views };

// Runs `body` as one interactive writer job with the clock refreshed first; after a successful
// reply, waits until the views show the write when asked to.
template <class Body>
auto run_job(Store& store, Wait wait, Body body) -> std::invoke_result_t<Body&, WriteTx&> {
  touch_clock(store);
  auto result = writer::call(store.writer, /*background=*/false, std::move(body));
  if (result && wait == Wait::views) views::wait_for_views(store);
  return result;
}

}  // namespace

Result<CommandOutcome> move_threads(Store& store, const Destination& destination,
                                    const std::vector<std::int64_t>& thread_ids, std::optional<std::int64_t> folder_id,
                                    std::optional<std::int64_t> label_id) {
  return run_job(store, Wait::views, [&](WriteTx& tx) {
    return jobs::move_threads(tx, destination, thread_ids, folder_id, label_id);
  });
}

Result<std::int64_t> create_folder(Store& store, std::int64_t account_id, std::string_view name) {
  return run_job(store, Wait::no, [&](WriteTx& tx) { return jobs::create_folder(tx, account_id, name); });
}

Result<CommandOutcome> run_command(Store& store, std::string_view command, std::optional<std::int64_t> folder_id,
                                   const std::vector<std::int64_t>& thread_ids, const CommandLookup& lookup) {
  return run_job(store, Wait::views, [&](WriteTx& tx) {
    return jobs::run_command(tx, command, folder_id, thread_ids, lookup);
  });
}

Result<std::string> discard_draft_message(Store& store, std::int64_t thread_id, std::int64_t message_id) {
  return run_job(store, Wait::views,
                 [&](WriteTx& tx) { return jobs::discard_draft_message(tx, thread_id, message_id); });
}

Result<UndoOutcome> undo(Store& store, std::string_view token) {
  return run_job(store, Wait::views, [&](WriteTx& tx) { return jobs::undo(tx, token); });
}

Result<CommandOutcome> set_label(Store& store, const std::vector<std::int64_t>& thread_ids, std::int64_t label_id,
                                 bool on) {
  return run_job(store, Wait::views, [&](WriteTx& tx) { return jobs::set_label(tx, thread_ids, label_id, on); });
}

}  // namespace velmorant::store
