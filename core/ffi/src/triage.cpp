// The triage panel's and the thread reader's operations of the core object: why a thread sits in
// its split, the statistics of the last fourteen days, what triage has learnt and forgetting one
// memory, and a thread's summary shown, hidden or reported.

#include <utility>

#include "store_call.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/changes/split_moves.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/store/triage/triage_why.hpp"

namespace velmorant {
namespace {

using core_calls::on_store;

std::string_view scope_word(MemoryScope scope) {
  switch (scope) {
    case MemoryScope::domain:
      return "domain";
    case MemoryScope::list:
      return "list";
    case MemoryScope::sender:
      break;
  }
  return "sender";
}

}  // namespace

Result<TriageWhy> Core::triage_why(std::int64_t thread_id) {
  auto deciding = on_store(*this, [&](Store& s) { return read::triage_why(*s.readers, thread_id); });
  if (!deciding) return std::unexpected(std::move(deciding.error()));
  return triage::decision::why_of_thread(*deciding);
}

Result<TriageStats> Core::triage_stats(std::int64_t account_id) {
  return on_store(*this, [&](Store& s) { return read::triage_stats(s, account_id); });
}

Result<std::vector<TriageMemoryEntry>> Core::triage_memory(std::int64_t account_id) {
  return on_store(*this, [&](Store& s) { return read::triage_memory_entries(s, account_id); });
}

Status Core::remove_triage_memory(std::int64_t account_id, MemoryScope scope, std::string_view key) {
  // Whether there was such a memory is not told.
  return write([&](WriteTx& tx) -> Status {
    auto forgot = triage_memory::forget(tx, account_id, scope_word(scope), key);
    if (!forgot) return std::unexpected(std::move(forgot.error()));
    return {};
  });
}

Result<bool> Core::hide_summary(std::int64_t thread_id) {
  return write([&](WriteTx& tx) { return summary::hide_thread_summaries(tx, thread_id); });
}

Result<bool> Core::report_summary(std::int64_t thread_id) {
  return write([&](WriteTx& tx) { return summary::report_summary(tx, thread_id); });
}

Result<std::optional<ThreadSummary>> Core::thread_summary(std::int64_t thread_id) {
  return on_store(*this, [&](Store& s) { return read::thread_summary(*s.readers, thread_id); });
}

}  // namespace velmorant
