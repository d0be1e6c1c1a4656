// The sync service's body operations: where a body stands, prefetching an opened thread, a
// message's display page, and an attachment's download.
#include <map>

#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/backfills.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant::lib {

std::optional<engine::BodyQueued> body_pending(SyncEngine& engine, std::int64_t message_id) {
  auto ref = read::message_remote_ref(*engine.shared->store->readers, message_id);
  if (!ref || !*ref) return std::nullopt;
  auto worker = worker_for(engine, (*ref)->account_id);
  if (!worker) return std::nullopt;
  return engine::body_queued(*worker, message_id);
}

Status fetch_thread_bodies(SyncEngine& engine, const std::vector<std::int64_t>& thread_ids) {
  auto& pool = *engine.shared->store->readers;
  auto missing = read::thread_bodies_to_fetch(pool, thread_ids);
  if (!missing) return std::unexpected(std::move(missing.error()));
  std::map<std::int64_t, std::vector<std::int64_t>> by_account;
  for (const auto& [id, remote] : *missing) {
    if (remote.starts_with("local:")) continue;
    auto ref = read::message_remote_ref(pool, id);
    if (!ref) return std::unexpected(std::move(ref.error()));
    if (!*ref) continue;
    by_account[(*ref)->account_id].push_back(id);
  }
  for (auto& [account, ids] : by_account) {
    if (auto worker = worker_for(engine, account)) engine::set_fetch_queue(*worker, std::move(ids));
  }
  return {};
}

Result<BodyResult> message_html(SyncEngine& engine, std::int64_t message_id, bool allow_remote_images,
                                bool hide_quoted) {
  auto& pool = *engine.shared->store->readers;
  auto ref = read::message_remote_ref(pool, message_id);
  if (!ref) return std::unexpected(std::move(ref.error()));
  if (*ref) {
    if (auto worker = worker_for(engine, (*ref)->account_id)) {
      return engine::fetch_body_now(*worker, message_id, allow_remote_images, hide_quoted);
    }
  }
  auto stored = read::message_html(pool, message_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) {
    BodyResult out;
    out.kind = BodyResult::Kind::unavailable;
    out.reason = BodyUnavailable::offline;
    return out;
  }
  auto body = html::sanitize_for_display((*stored)->html, html::SanitizeOptions{false});
  body.remote_images_blocked = (*stored)->remote_images_blocked;
  return BodyResult{BodyResult::Kind::ready, display_document(body, false, hide_quoted), {}};
}

Status fetch_attachment(SyncEngine& engine, std::int64_t attachment_id) {
  auto ref = read::attachment_remote_ref(*engine.shared->store->readers, attachment_id);
  if (!ref) return std::unexpected(std::move(ref.error()));
  if (!*ref) return std::unexpected(CoreError::not_found());
  auto worker = worker_for(engine, (*ref)->account_id);
  if (!worker) return std::unexpected(CoreError::not_configured("sync"));
  auto started = engine::spawn_attachment_fetch(worker, *engine.runtime, attachment_id);
  if (!started) return std::unexpected(engine::error_text(std::move(started.error())));
  return {};
}

}  // namespace velmorant::lib
