#include "velmorant/store/foundation/startup_jobs.hpp"

#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/drafts/draft_files.hpp"
#include "velmorant/store/drafts/draft_work.hpp"

namespace velmorant::jobs {

Status open_recovery(WriteTx& tx) {
  if (auto n = outbox::recover_inflight(tx); !n) return std::unexpected(n.error());
  if (auto n = drafts::remove_untouched_drafts(tx); !n) return std::unexpected(n.error());
  if (auto n = drafts::refresh_threads_of_drafts(tx); !n) return std::unexpected(n.error());
  return {};
}

Status fail_stale_sends(WriteTx& tx) {
  if (auto n = drafts::recover_stale_sends(tx); !n) return std::unexpected(n.error());
  return {};
}

}  // namespace velmorant::jobs
