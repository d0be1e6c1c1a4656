#include "velmorant/store/foundation/write_tx.hpp"

#include <string_view>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/content/index_merge.hpp"
#include "velmorant/store/content/text_index.hpp"
#include "velmorant/store/foundation/message_writes.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {

void WriteTx::container_changed(std::int64_t container_id) {
  constexpr std::string_view kAccountOf = "SELECT account_id FROM container WHERE id = ?1";
  changes.containers.insert(container_id);
  // A container deleted earlier in this transaction has no row: its account is simply left out.
  auto account = conn.query_int64(kAccountOf, container_id);
  if (!account) {
    if (!failure) failure = account.error();
    return;
  }
  if (*account) changes.accounts.insert(**account);
}

Status WriteTx::finish() {
  if (auto ok = aggregate::flush_refreshes(*this); !ok) return ok;
  if (auto ok = threading::remember_message_ids(*this); !ok) return ok;
  if (auto ok = contacts::write_sender_counts(*this); !ok) return ok;
  if (auto ok = text_index::flush(*this); !ok) return ok;
  if (auto ok = message_writes::take(*this); !ok) return ok;
  if (index_merge_budget > std::chrono::nanoseconds::zero()) {
    // Every background job, whatever it wrote: deleted rows and text written by the triggers add
    // segments too, and a merge that finds nothing to do costs one read of the index's structure.
    // A merge that fails leaves the job's writes as they were and is not the job's failure.
    (void)index_merge::merge(conn, index_merge_budget, interactive_waiting);
  }
  return {};
}

}  // namespace velmorant
