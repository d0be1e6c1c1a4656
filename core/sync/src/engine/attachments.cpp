// Attachment downloads: one provider call streams the bytes into a blob file as they arrive (never
// held whole), then the file is committed and the row updated on the blocking pool while the
// worker's write gate is open. The body observer always hears how the
// download ended before the caller sees the error, so a chip never stays spinning.
#include <mutex>
#include <optional>
#include <span>

#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/backfills.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine {
namespace {

constexpr RequestClass kUserClass = 2;

void tell(const std::shared_ptr<BodyObserver>& observer, std::int64_t attachment_id, AttachmentState state) {
  if (observer) observer->attachment_changed(attachment_id, state);
}

AttachmentState failed_state(AttachmentFailure reason) {
  AttachmentState state;
  state.kind = AttachmentState::Kind::failed;
  state.failure = reason;
  return state;
}

AttachmentState state_of(AttachmentState::Kind kind) {
  AttachmentState state;
  state.kind = kind;
  return state;
}

// Writes the downloaded bytes into a blob file; keeps the first failure, which explains a download
// the sink stopped.
class BlobSink final : public ByteSink {
 public:
  explicit BlobSink(blobs::BlobWriter writer) : writer_(std::move(writer)) {}
  bool restart() override { return keep(writer_.restart()); }
  bool write(std::span<const std::uint8_t> bytes) override { return keep(writer_.write(bytes)); }
  // The writer, once the download has ended.
  blobs::BlobWriter take() { return std::move(writer_); }
  std::optional<CoreError> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  bool keep(Status done) {
    if (done) return true;
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(done.error());
    return false;
  }
  blobs::BlobWriter writer_;
  std::mutex mutex_;
  std::optional<CoreError> failure_;
};

bool gone_for_good(const EngineError& error) {
  const auto* p = std::get_if<ProviderError>(&error.error);
  return p != nullptr && (p->kind == ProviderError::Kind::NotFound || p->kind == ProviderError::Kind::Permanent);
}

}  // namespace

AttachmentFailure attachment_failure(const ProviderError& error) {
  switch (error.kind) {
    case ProviderError::Kind::Offline:
      return AttachmentFailure::offline;
    case ProviderError::Kind::NotFound:
    case ProviderError::Kind::Permanent:
      return AttachmentFailure::gone;
    default:
      return AttachmentFailure::other;
  }
}

Awaitable<EngineStatus> attachment_download(WorkerRef worker, std::int64_t attachment_id,
                                            std::string message_remote_id, std::string attachment_remote_id,
                                            RequestClass cls, bool show_failures) {
  if (worker->stop.load()) co_return EngineStatus{};
  const auto observer = worker->signals->current_body_observer();
  tell(observer, attachment_id, AttachmentState{AttachmentState::Kind::downloading, 0, AttachmentFailure::other});

  auto writer = blobs::BlobWriter::open(blobs::blob_folder(worker->store->dir));
  if (!writer) {
    tell(observer, attachment_id,
         show_failures ? failed_state(AttachmentFailure::other) : state_of(AttachmentState::Kind::remote));
    co_return std::unexpected(EngineError::store(std::move(writer.error())));
  }
  auto sink = std::make_shared<BlobSink>(std::move(*writer));
  auto bytes = co_await worker->provider->attachment_to(message_remote_id, attachment_remote_id, sink, cls);
  if (!bytes) {
    // The part file goes with the sink: a failed or cut download leaves nothing behind.
    if (auto kept = sink->failure()) {
      tell(observer, attachment_id,
           show_failures ? failed_state(AttachmentFailure::other) : state_of(AttachmentState::Kind::remote));
      co_return std::unexpected(EngineError::store(std::move(*kept)));
    }
    tell(observer, attachment_id,
         show_failures ? failed_state(attachment_failure(bytes.error())) : state_of(AttachmentState::Kind::remote));
    co_return std::unexpected(EngineError::provider(std::move(bytes.error())));
  }

  // Whether the attachment row took the bytes: not when the gate is closed (the worker stopped
  // while the bytes were on their way) nor when the row changed meanwhile. The blob store keeps a
  // file that any other row refers to, so identical bytes of another attachment never go.
  auto store_step = [&]() -> Result<bool> {
    PoisonGuard gate(*worker->write_gate_lock);
    if (gate.poisoned()) return std::unexpected(CoreError::store("engine gate poisoned"));
    if (!worker->write_gate) return false;
    auto stored = blobs::store_attachment_file(*worker->store, attachment_id, message_remote_id,
                                               attachment_remote_id, sink->take());
    if (!stored) return std::unexpected(stored.error());
    return stored->linked;
  };
  auto linked = co_await store_read(*worker, std::move(store_step));
  if (!linked) {
    tell(observer, attachment_id,
         show_failures ? failed_state(AttachmentFailure::other) : state_of(AttachmentState::Kind::remote));
    co_return std::unexpected(EngineError::store(std::move(linked.error())));
  }
  tell(observer, attachment_id, state_of(*linked ? AttachmentState::Kind::local : AttachmentState::Kind::remote));
  co_return EngineStatus{};
}

Awaitable<void> attachment_task(WorkerRef worker, std::int64_t attachment_id, std::string message_remote_id,
                                std::string attachment_remote_id) {
  auto done = co_await attachment_download(worker, attachment_id, std::move(message_remote_id),
                                           std::move(attachment_remote_id), kUserClass, true);
  if (done) co_return;
  if (gone_for_good(done.error())) {
    report_error(*worker, ErrorArea::attachment, done.error());
  } else {
    (void)note_failure(*worker, ErrorArea::attachment, done.error());
  }
}

EngineStatus spawn_attachment_fetch(const WorkerRef& worker, Runtime& runtime, std::int64_t attachment_id) {
  auto ref = read::attachment_remote_ref(*worker->store->readers, attachment_id);
  if (!ref) return std::unexpected(EngineError::store(std::move(ref.error())));
  if (!*ref) return std::unexpected(EngineError::store(CoreError::not_found()));
  auto task = [worker, attachment_id, message = (*ref)->message_remote_id,
               attachment = (*ref)->attachment_remote_id] {
    return attachment_task(worker, attachment_id, message, attachment);
  };
  runtime.spawn(std::move(task));
  return {};
}

Awaitable<EngineStatus> backfill_attachment(WorkerRef worker, std::int64_t attachment_id,
                                            std::string message_remote_id, std::string attachment_remote_id,
                                            RequestClass cls) {
  auto done = co_await attachment_download(worker, attachment_id, std::move(message_remote_id),
                                           std::move(attachment_remote_id), cls, false);
  if (done) co_return done;
  if (!gone_for_good(done.error())) co_return done;
  report_error(*worker, ErrorArea::attachment, done.error());
  PoisonGuard hold(worker->missing_lock);
  if (!hold.poisoned()) worker->failed_attachments.insert(attachment_id);
  co_return EngineStatus{};
}

}  // namespace velmorant::engine
