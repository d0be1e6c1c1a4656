// What an account fetches after its first sync, in the background: the catch-up backfill (recent
// bodies, the rest of the listing, headers, older Inbox bodies, recent attachments: one small step
// per pass, in that order of importance), attachment downloads (the user's and the backfill's),
// and the contact and preview walks over the stored messages.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmorant/core/provider.hpp"
#include "velmorant/sync/engine/feeds.hpp"
#include "velmorant/sync/engine/worker.hpp"

namespace velmorant::engine {

// ---- the catch-up backfill ----

inline constexpr std::int64_t kRecentWindowMs = 7'776'000'000;      // 90 days
inline constexpr std::int64_t kAttachmentWindowMs = 2'592'000'000;  // 30 days
inline constexpr std::uint64_t kBackgroundAttachmentLimit = 2'097'152;
inline constexpr std::uint32_t kBodyBatch = 20;
inline constexpr std::uint32_t kHeaderBatch = 20;
inline constexpr std::uint32_t kAttachmentBatch = 5;
inline constexpr RequestClass kBackfillContentClass = 4;  // bodies, attachments
inline constexpr RequestClass kBackfillListClass = 5;     // size, headers, listing pages

// One pass: at most one step; true when it did work, false when it found nothing to do.
[[nodiscard]] Awaitable<EngineResult<bool>> header_backfill(WorkerRef worker);
// The olderMail step: the stored count and the provider's total (asked once per worker; an empty
// list asks for the whole account). A failed `size` is reported and leaves the total unknown.
[[nodiscard]] Awaitable<EngineResult<CatchUp>> measure_older_mail(WorkerRef worker, std::vector<std::string> containers);
// Fetches and stores the bodies of a batch; after a `Permanent` answer, one message at a time,
// remembering the ones the provider refuses for good.
[[nodiscard]] Awaitable<EngineStatus> backfill_bodies(WorkerRef worker,
                                                      std::vector<std::pair<std::int64_t, std::string>> batch,
                                                      RequestClass cls);
// Replaces the account's catch-up step when it differs, and wakes the status task then.
void set_catch_up(AccountWorker& worker, std::optional<CatchUp> step);
// Stores fetched headers, one item per asked message (empty headers when the provider had none),
// in one writer job; a message no longer stored is skipped.
[[nodiscard]] Awaitable<EngineStatus> store_headers_job(WorkerRef worker, std::vector<HeadersOf> items);
// A copy of a skip set taken under its lock; empty when the lock was abandoned by a failure.
[[nodiscard]] std::set<std::int64_t> copy_or_empty_set(PoisonMutex& lock, const std::set<std::int64_t>& set);

// ---- attachment downloads ----

// Downloads one attachment and stores its bytes while the worker's write gate is open. The body
// observer hears `downloading(0)`, then `local` when the row took the bytes, else `remote`; a
// failure is `failed(reason)` when `show_failures`, else `remote`.
[[nodiscard]] Awaitable<EngineStatus> attachment_download(WorkerRef worker, std::int64_t attachment_id,
                                                          std::string message_remote_id,
                                                          std::string attachment_remote_id, RequestClass cls,
                                                          bool show_failures);
// Starts a user's download on the runtime without waiting for it. NotFound for an unknown
// attachment; a store read failure as it is.
[[nodiscard]] EngineStatus spawn_attachment_fetch(const WorkerRef& worker, Runtime& runtime, std::int64_t attachment_id);
// The task a user's download runs: one attempt at class 2, failures reported (and, unless the
// attachment is gone, noted as the worker's issue).
[[nodiscard]] Awaitable<void> attachment_task(WorkerRef worker, std::int64_t attachment_id,
                                              std::string message_remote_id, std::string attachment_remote_id);
// A background download: an attachment gone for good is reported, skipped while the worker
// lives, and counts as success; any other failure is returned.
[[nodiscard]] Awaitable<EngineStatus> backfill_attachment(WorkerRef worker, std::int64_t attachment_id,
                                                          std::string message_remote_id,
                                                          std::string attachment_remote_id, RequestClass cls);
// The chip's failure reason for a provider error.
[[nodiscard]] AttachmentFailure attachment_failure(const ProviderError& error);

// ---- the contact and preview walks ----

// One batch of each walk as a background writer job; true once the walk reached the end.
[[nodiscard]] Awaitable<Result<bool>> contact_backfill_job(WorkerRef worker);
[[nodiscard]] Awaitable<Result<bool>> preview_backfill_job(WorkerRef worker);

}  // namespace velmorant::engine
