// What the sync service tells the application: the sync status record and the two observer
// interfaces (status and account changes; bodies and attachments), and the lifecycle events the
// application tells the service. The application implements the observers; the engine calls them
// from its own threads, never while it holds one of its locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmorant {

struct SyncProgress {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  friend bool operator==(const SyncProgress&, const SyncProgress&) = default;
};

// The step of the catch-up after the first sync; counts are what is left (or listed so far).
struct CatchUp {
  enum class Kind : std::uint8_t { recentText = 1, olderMail, olderHeaders, olderInboxText, attachments };
  Kind kind = Kind::recentText;
  std::uint64_t count = 0;            // `left`, or `listed` for olderMail
  std::optional<std::uint64_t> about;  // olderMail only: the expected total
  friend bool operator==(const CatchUp&, const CatchUp&) = default;
};

struct SyncState {
  enum class Kind : std::uint8_t {
    notConfigured = 1,
    noAccount,
    idle,
    syncing,
    catchingUp,
    offline,
    throttled,
    authRequired,
    signedOut,
    adminConsentPending,
    failed,
    unavailable,
  };
  Kind kind = Kind::idle;
  std::optional<SyncProgress> progress;  // syncing
  std::optional<CatchUp> catch_up;       // catchingUp
  std::int64_t retry_at_ms = 0;          // throttled
  std::optional<std::string> text;       // authRequired reason, adminConsentPending address, failed message,
                                         // unavailable reason; throttled: who asked to wait, when it is
                                         // not the mail service itself (the sign-in service)
  // unavailable: the account goes on trying by itself (the sign-in service can't be reached),
  // rather than resting until the user asks it to try again.
  bool keeps_trying = false;

  static SyncState of(Kind kind) { return SyncState{kind, {}, {}, 0, {}, false}; }
  friend bool operator==(const SyncState&, const SyncState&) = default;
};

struct AccountSyncStatus {
  std::int64_t account = 0;
  std::string provider_name;
  SyncState state;
  std::uint32_t outbox_pending = 0;
  std::uint32_t outbox_failed = 0;
  // Sends given up without knowing whether they went out: not counted in outbox_failed.
  std::uint32_t outbox_unconfirmed = 0;
  std::optional<std::int64_t> last_synced_at;
  friend bool operator==(const AccountSyncStatus&, const AccountSyncStatus&) = default;
};

struct SyncStatus {
  SyncState state;
  std::uint32_t outbox_pending = 0;
  std::uint32_t outbox_failed = 0;
  // Sends given up without knowing whether they went out: not counted in outbox_failed.
  std::uint32_t outbox_unconfirmed = 0;
  std::optional<std::int64_t> last_synced_at;
  std::optional<std::string> provider_name;
  std::optional<std::int64_t> account;
  std::vector<AccountSyncStatus> accounts;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// Why a body could not be shown.
enum class BodyUnavailable : std::uint8_t { offline, notFound, failed };

// A message's display page as the reader shows it.
struct SanitizedHtml {
  std::string document;
  std::uint32_t remote_images_blocked = 0;
  std::uint32_t trackers_removed = 0;
  std::vector<std::string> cid_refs;  // each once, ascending
  bool has_quoted = false;
  friend bool operator==(const SanitizedHtml&, const SanitizedHtml&) = default;
};

// The answer to "show this message's body": ready, being fetched (the body observer hears the
// outcome), or not to be had now.
struct BodyResult {
  enum class Kind : std::uint8_t { ready, pending, unavailable };
  Kind kind = Kind::pending;
  SanitizedHtml html;                                // ready
  BodyUnavailable reason = BodyUnavailable::failed;  // unavailable
  friend bool operator==(const BodyResult&, const BodyResult&) = default;
};

enum class AttachmentFailure : std::uint8_t { offline, gone, other };

// Where an attachment's bytes stand.
struct AttachmentState {
  enum class Kind : std::uint8_t { remote, downloading, local, failed };
  Kind kind = Kind::remote;
  std::uint8_t percent = 0;                     // downloading
  AttachmentFailure failure = AttachmentFailure::other;  // failed
  friend bool operator==(const AttachmentState&, const AttachmentState&) = default;
};

// The application's lifecycle events.
enum class AppEvent : std::uint8_t { foreground, background, wake, networkUp, networkDown, userRefresh };

class SyncObserver {
 public:
  virtual ~SyncObserver() = default;
  virtual void status_changed(const SyncStatus& status) = 0;
  virtual void account_changed(std::int64_t account_id) = 0;
  virtual void labels_changed(std::int64_t account_id) = 0;
};

class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  virtual void body_ready(std::int64_t message_id) = 0;
  virtual void body_failed(std::int64_t message_id) = 0;
  virtual void attachment_changed(std::int64_t attachment_id, AttachmentState state) = 0;
};

}  // namespace velmorant
