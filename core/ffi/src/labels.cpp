// The label and label-group operations of the core object: reads on pooled readers, each change
// one interactive writer job around the store's label edit.

#include <string>

#include "store_call.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/accounts/label_writes.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"

namespace velmorant {

using core_calls::on_store;

Result<LabelList> Core::labels(std::int64_t account_id) {
  return on_store(*this, [&](Store& s) { return read::label_list(*s.readers, account_id); });
}

Result<std::vector<SidebarLabel>> Core::sidebar_labels(std::int64_t account_id) {
  return on_store(*this, [&](Store& s) { return read::sidebar_labels(*s.readers, account_id); });
}

Result<std::vector<LabelUsage>> Core::label_usage(std::int64_t account_id) {
  return on_store(*this, [&](Store& s) { return read::label_usage(*s.readers, account_id); });
}

// Flattens the store's pairs of label and threads into records, in the order in which the read
// yields them. A failed read returns its error and no partial list.
Result<std::vector<LabelUse>> Core::label_uses(const std::vector<std::int64_t>& thread_ids) {
  auto uses = on_store(*this, [&](Store& s) { return read::label_uses(*s.readers, thread_ids); });
  if (!uses) return std::unexpected(std::move(uses.error()));
  std::vector<LabelUse> out;
  out.reserve(uses->size());
  for (const auto& [label, threads] : *uses) out.push_back(LabelUse{label, threads});
  return out;
}

Result<std::vector<std::int64_t>> Core::thread_labels(std::int64_t thread_id) {
  return on_store(*this, [&](Store& s) { return read::thread_labels(*s.readers, thread_id); });
}

Result<std::int64_t> Core::create_label(std::int64_t account_id, std::string_view name, LabelColour colour,
                                        LabelScope scope, std::optional<std::int64_t> group_id) {
  // Unlike the other changes here, this one isn't wrapped in write(): the job takes the Store
  // itself, not an open WriteTx. The lambda holds its arguments by reference, so they must stay
  // alive until the call returns.
  return on_store(*this, [&](Store& s) {
    return labels::create_label_job(s, account_id, name, colour, scope, group_id);
  });
}

Status Core::rename_label(std::int64_t label_id, std::string_view name) {
  // The name is a view captured by reference, so the job has to be over before write() returns;
  // the same holds for the other jobs here that take a name.
  return write([&](WriteTx& tx) { return labels::rename_label(tx, label_id, name); });
}

Status Core::recolour_label(std::int64_t label_id, LabelColour colour) {
  return write([&](WriteTx& tx) { return labels::recolour_label(tx, label_id, colour); });
}

// Works in two steps: the label is deleted in a writer job, then the call waits for the views. An
// error from the second step therefore doesn't mean that the label is still there.
Status Core::delete_label(std::int64_t label_id) {
  auto deleted = write([&](WriteTx& tx) { return labels::delete_label(tx, label_id); });
  // After a failed write there is no change for the views to catch up with, so the wait is
  // skipped.
  if (!deleted) return deleted;
  // No list shown after the call may still carry the label.
  return on_store(*this, [](Store& s) -> Status {
    // The wait comes after the write job and outside it. Moved before the delete, it would wait
    // for views that know nothing of the change yet.
    views::wait_for_views(s);
    return {};
  });
}

Status Core::set_label_group(std::int64_t label_id, std::optional<std::int64_t> group_id) {
  // An empty group_id is a valid argument and is handed on as it is, not turned into an error.
  return write([&](WriteTx& tx) { return labels::set_label_group(tx, label_id, group_id); });
}

Result<std::int64_t> Core::create_label_group(std::int64_t account_id, std::string_view name, bool exclusive) {
  // The new group's id comes out of the transaction as the result of the job.
  return write([&](WriteTx& tx) { return labels::create_group(tx, account_id, name, exclusive); });
}

Status Core::rename_label_group(std::int64_t group_id, std::string_view name) {
  return write([&](WriteTx& tx) { return labels::rename_group(tx, group_id, name); });
}

Status Core::delete_label_group(std::int64_t group_id) {
  return write([&](WriteTx& tx) { return labels::delete_group(tx, group_id); });
}

Status Core::set_label_group_exclusive(std::int64_t group_id, bool exclusive) {
  return write([&](WriteTx& tx) { return labels::set_group_exclusive(tx, group_id, exclusive); });
}

}  // namespace velmorant
