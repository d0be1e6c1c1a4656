// Bodies: the body fetcher task's cycle, the batch fetch that stores bodies (used by the fetcher,
// the listing pages and the catch-up), the queue operations the reader's calls reach, and the
// display functions that turn a fetched body into a display page or into what the store keeps.
//
// Stored bodies are always sanitised with remote images withheld. A body the user opens with
// remote content is fetched again, sanitised with remote images allowed and kept in memory only
// (at most 20 per account, newest first).
//
// Claims are counts, not locks: they let `body_queued` answer "fetching" for a message that left
// its queue. Every claim is released exactly once on every way out (a guard).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/store/content/bodies.hpp"
#include "velmorant/sync/engine/feeds.hpp"

namespace velmorant {
namespace engine {

// Ids claimed in a worker's fetch queue; released when the guard goes.
class ClaimGuard {
 public:
  ClaimGuard(AccountWorker* worker, std::vector<std::int64_t> ids) : worker_(worker), ids_(std::move(ids)) {}
  ClaimGuard(ClaimGuard&& other) noexcept : worker_(std::exchange(other.worker_, nullptr)), ids_(std::move(other.ids_)) {}
  ClaimGuard& operator=(ClaimGuard&&) = delete;
  ~ClaimGuard() { release(); }
  void release();

 private:
  AccountWorker* worker_;
  std::vector<std::int64_t> ids_;
};

// Adds one claim per occurrence of each id (none when the queue's lock is abandoned).
[[nodiscard]] ClaimGuard claim_ids(AccountWorker& worker, std::vector<std::int64_t> ids);

enum class BodyQueued : std::uint8_t { fetching, failed, not_queued };
[[nodiscard]] BodyQueued body_queued(AccountWorker& worker, std::int64_t message_id);
// Replaces the prefetch queue and wakes the fetcher.
void set_fetch_queue(AccountWorker& worker, std::vector<std::int64_t> message_ids);

// (message id, remote id) of the ids whose message has a remote id and belongs to the worker's
// account, in order.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> remote_refs(AccountWorker& worker,
                                                                                   const std::vector<std::int64_t>& ids);
// Stores prepared bodies in one background job; gives the ids stored, in order.
[[nodiscard]] Awaitable<EngineResult<std::vector<std::int64_t>>> store_bodies_job(WorkerRef worker,
                                                                                  std::vector<StoredBody> bodies);
// Fetches, prepares and stores the bodies of the pairs; gives the ids stored. Bodies the provider
// did not return are noted missing and marked `notFound`. Then the stored messages' small inline
// images (content id, at most 2 MiB, not stored yet) are downloaded at the same request class; a
// failed image is reported and never fails the batch.
[[nodiscard]] Awaitable<EngineResult<std::vector<std::int64_t>>> fetch_bodies(
    WorkerRef worker, std::vector<std::pair<std::int64_t, std::string>> pairs, RequestClass cls);
// The reader asks for a message's display page now: ready, pending (queued; the body observer
// hears the outcome), or unavailable. Never waits for the provider.
[[nodiscard]] Result<BodyResult> fetch_body_now(AccountWorker& worker, std::int64_t message_id,
                                                bool allow_remote_images, bool hide_quoted);

// The ids one cycle takes under the fetch lock: up to 20 to store (display requests first, then
// the prefetch list) and up to 20 to show with remote content.
struct CycleGroups {
  std::vector<std::int64_t> stored;
  std::vector<std::int64_t> remote;
  bool poisoned = false;
};
[[nodiscard]] CycleGroups take_cycle(AccountWorker& worker);

// The fetcher's cycle sizes.
inline constexpr std::size_t kBodyCycle = 20;
inline constexpr std::size_t kBodiesPerJob = 5;
inline constexpr std::size_t kRemoteBodyCache = 20;

}  // namespace engine

namespace lib {

// The body sanitised for display (plain text turned into HTML first).
[[nodiscard]] html::SanitizedBody display_html(const MessageBody& body, bool allow_remote_images);
[[nodiscard]] SanitizedHtml display_document(const html::SanitizedBody& body, bool remote_images_shown,
                                             bool hide_quoted);
// What the store keeps of a fetched body: display HTML with remote images withheld and its text.
[[nodiscard]] StoredBody prepare_fetched_body(const MessageBody& body);

}  // namespace lib
}  // namespace velmorant
