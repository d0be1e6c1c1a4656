// The demo mailbox: a whole mailbox in memory behind one lock, served by the demo provider
// (`fake`), so that the system runs without a mail service. Folders have the well-known ids of a
// service with exclusive folders; categories are named labels; changes are read per folder.
//
// Every change to a message takes the next change number. Each folder keeps its messages ordered
// newest first (equal dates by remote id) with positions, the account keeps one such order over
// all messages, and the changes are indexed by change number, so a listing page or a feed call
// never sorts a folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/core/provider.hpp"

namespace velmorant::fake {

// One attachment of a demo message with its content.
struct DemoAttachment {
  RemoteAttachment part;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const DemoAttachment&, const DemoAttachment&) = default;
};

// One message of the demo mailbox, under its remote id.
struct DemoMessage {
  RemoteMessage header;  // as the feeds return it, `headers` absent
  std::string html;      // the body, always HTML
  MessageHeaders headers;
  std::vector<DemoAttachment> attachments;
  std::uint64_t changed_sequence = 0;  // the change number of its latest change
  std::uint64_t created_sequence = 0;  // the change number at which it first appeared
  friend bool operator==(const DemoMessage&, const DemoMessage&) = default;
};

// One per folder that lost a message.
struct RemovalEntry {
  std::string container;
  std::uint64_t sequence = 0;
  std::string remote_id;
  friend bool operator==(const RemovalEntry&, const RemovalEntry&) = default;
};

// A saved demo draft.
struct DemoDraft {
  DraftHandle handle;
  OutgoingDraft draft;
};

// The order of a listing: newest first, equal dates by remote id. `message` points at the stored
// message (map nodes stay put), so a page is read without looking each id up again.
struct ListingKey {
  std::int64_t date = 0;
  std::string remote_id;
  const DemoMessage* message = nullptr;
  friend bool operator<(const ListingKey& a, const ListingKey& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.remote_id < b.remote_id;
  }
};

// A listing order with positions (an order-statistic tree, kept private).
class ListingIndex {
 public:
  ListingIndex();
  ~ListingIndex();
  ListingIndex(ListingIndex&&) noexcept;
  ListingIndex& operator=(ListingIndex&&) noexcept;

  void insert(const ListingKey& key);
  void erase(const ListingKey& key);
  [[nodiscard]] std::size_t size() const;
  // How many are dated at or after `start`: those come first.
  [[nodiscard]] std::size_t count_since(std::int64_t start) const;
  // The messages at positions [from, to).
  [[nodiscard]] std::vector<const DemoMessage*> range(std::size_t from, std::size_t to) const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

// The mailbox part that the lock guards. Messages change only through `store`, `remove` and
// `erase_silently`, which keep the indexes and the removal log.
class MailboxState {
 public:
  MailboxState();

  // ---- messages ----
  [[nodiscard]] const std::map<std::string, DemoMessage, std::less<>>& messages() const { return messages_; }
  [[nodiscard]] const DemoMessage* find(std::string_view remote_id) const;
  // The storing steps: the next change number; the created number kept for a known id; only the
  // first folder kept unless several are allowed; a removal entry for each folder it left.
  void store(DemoMessage message);
  // Removes the message with a removal entry (the next change number each) per folder it was in.
  void remove(std::string_view remote_id);
  // Removes the message without a removal entry.
  void erase_silently(std::string_view remote_id);

  // The sorted listing of one folder's messages, or of the account's with `kAccountScope`.
  [[nodiscard]] const ListingIndex* listing(std::string_view scope) const;
  // The remote ids changed after `sequence`, in change order.
  [[nodiscard]] std::vector<std::string> changed_after(std::uint64_t sequence) const;
  [[nodiscard]] const std::vector<RemovalEntry>& removal_log() const { return removal_log_; }
  // The entries after `sequence`, in order.
  [[nodiscard]] std::vector<RemovalEntry> removed_after(std::uint64_t sequence) const;
  [[nodiscard]] std::uint64_t sequence() const { return sequence_; }

  // ---- everything else (plain data) ----
  std::vector<RemoteFolder> folders;
  std::uint64_t folder_version = 1;
  std::vector<RemoteLabel> categories;  // remote id = name
  std::map<std::string, DemoDraft> drafts;
  std::vector<std::string> sent_log;
  std::uint64_t id_counter = 0;
  std::vector<PersonMatch> people;
  bool multi_folder = false;  // messages keep every folder; categories can be renamed
  bool full_detail = false;   // `messages` carries headers; search applies every filter

  static constexpr std::string_view kAccountScope = "@account";

 private:
  void index(const DemoMessage& m);
  void unindex(const DemoMessage& m);

  std::map<std::string, DemoMessage, std::less<>> messages_;
  std::map<std::string, ListingIndex, std::less<>> folder_index_;
  ListingIndex account_index_;
  std::map<std::uint64_t, std::string> changes_;  // changed sequence -> remote id
  std::vector<RemovalEntry> removal_log_;
  std::uint64_t sequence_ = 1;
};

// A shared demo mailbox: its clock and capabilities (fixed), the guarded state, and test hooks
// that are all off by default (then every operation answers when first awaited).
class Mailbox {
 public:
  Mailbox(std::shared_ptr<WallClock> clock, AccountCapabilities capabilities);

  [[nodiscard]] const AccountCapabilities& capabilities() const { return capabilities_; }
  [[nodiscard]] std::int64_t now_ms() const { return clock_->now_ms(); }

  // The state under the lock; hold the guard only for in-memory work.
  struct Locked {
    std::unique_lock<std::mutex> guard;
    MailboxState& state;
  };
  [[nodiscard]] Locked lock();

  // ---- test hooks ----
  // A wait before every operation.
  void set_delay(std::chrono::milliseconds delay);
  // The next call of `operation` fails with `error` (queued per operation, first in first out).
  // "attachment body" fails a streamed attachment after its first half has been handed on, as a
  // transfer cut part-way.
  void script_error(std::string operation, ProviderError error);
  // The names of the operations called so far, in order.
  [[nodiscard]] std::vector<std::string> operation_log() const;
  // The next `size` answers this instead of its count.
  void override_size(std::optional<std::uint64_t> answer);
  // The next `send_state` answers this.
  void override_send_state(SendState answer);
  // `bodies` leaves this id out.
  void refuse_body(std::string remote_id);
  void set_multi_folder(bool on);
  void set_full_detail(bool on);

  // The wait before each operation.
  [[nodiscard]] std::chrono::milliseconds delay() const;
  // Logs the operation and takes its next scripted failure, if any.
  [[nodiscard]] std::optional<ProviderError> begin_operation(std::string_view operation);
  // Takes the next scripted failure of `operation`, if any, without logging a call.
  [[nodiscard]] std::optional<ProviderError> take_scripted(std::string_view operation);
  [[nodiscard]] std::optional<std::optional<std::uint64_t>> take_size_override();
  [[nodiscard]] std::optional<SendState> take_send_state_override();
  [[nodiscard]] bool body_refused(std::string_view remote_id) const;

 private:
  std::shared_ptr<WallClock> clock_;
  AccountCapabilities capabilities_;
  std::mutex mutex_;
  MailboxState state_;

  mutable std::mutex hooks_mutex_;
  std::chrono::milliseconds delay_{0};
  std::map<std::string, std::deque<ProviderError>, std::less<>> scripted_;
  std::vector<std::string> log_;
  std::optional<std::optional<std::uint64_t>> size_override_;
  std::optional<SendState> send_state_override_;
  std::set<std::string, std::less<>> refused_bodies_;
};

// The capabilities of a seeded mailbox: exclusive folders, stable ids, server and people search,
// the focused signal, per-folder feeds, folder creation, thread hints only, fixed label names.
[[nodiscard]] AccountCapabilities seeded_capabilities();

// A new mailbox: the six folders, change number 1, nothing else.
[[nodiscard]] std::shared_ptr<Mailbox> empty_mailbox(std::shared_ptr<WallClock> clock);

// The six folders of a new mailbox, in order.
[[nodiscard]] std::vector<RemoteFolder> initial_folders();

// ---- seeding ----

// A mailbox of `count` generated messages in threads, drawn from `seed` and dated back from the
// clock's time (read once). The same seed, count and time give the same mailbox.
[[nodiscard]] std::shared_ptr<Mailbox> seeded_mailbox(std::uint64_t seed, std::uint32_t count,
                                                      std::shared_ptr<WallClock> clock);

// The user's own address in a seeded mailbox.
[[nodiscard]] MailAddress own_address();
// The five senders, in draw order: four people (the fourth named in Arabic script), then alerts.
[[nodiscard]] const std::vector<MailAddress>& seed_senders();
// The eight subjects, in draw order.
[[nodiscard]] const std::vector<std::string>& seed_subjects();

// ---- registry of this run ----

// Stores the mailbox for the account address, replacing one stored before. The registry does not
// keep a mailbox alive: it is found as long as something else holds it (the engine that added its
// demo account, until the account is removed or the engine released; a provider; a caller).
void register_mailbox(std::string address, std::shared_ptr<Mailbox> mailbox);
// The mailbox registered for the address in this run, if any and still held.
[[nodiscard]] std::shared_ptr<Mailbox> registered_mailbox(std::string_view address);

// ---- cursors ----

struct PageCursorParts {
  bool fast = false;
  std::uint64_t snapshot = 0;
  std::uint64_t offset = 0;
  std::int64_t window_start = 0;
  friend bool operator==(const PageCursorParts&, const PageCursorParts&) = default;
};
struct DeltaCursorParts {
  bool fast = false;
  std::uint64_t sequence = 0;
  std::int64_t window_start = 0;
  friend bool operator==(const DeltaCursorParts&, const DeltaCursorParts&) = default;
};
using ParsedCursor = std::variant<PageCursorParts, DeltaCursorParts>;

// An unsigned decimal with an optional leading "+", without overflow; none otherwise.
[[nodiscard]] std::optional<std::uint64_t> read_unsigned(std::string_view text);
// Permanent "badCursor" with the cursor text as message.
[[nodiscard]] ProviderError bad_cursor_error(std::string_view cursor);
// "fake:page:{mode}:{n}:{n}:{signed n}:{scope}" or "fake:delta:{mode}:{n}:{signed n}[:...]";
// the mode is fast exactly for "fast". Anything else fails with `bad_cursor_error`.
[[nodiscard]] ProviderResult<ParsedCursor> parse_cursor(std::string_view cursor);

// ---- messages ----

// The demo message of a header record: its snippet as the HTML body, headers from the record.
[[nodiscard]] DemoMessage full_message(RemoteMessage header);
// "<p>{}</p>" around the text, with & < > " as entities.
[[nodiscard]] std::string paragraph_html(std::string_view text);
void remove_message(MailboxState& state, std::string_view remote_id);
[[nodiscard]] std::vector<MessageBody> message_bodies(const MailboxState& state, const std::vector<std::string>& ids);
[[nodiscard]] std::vector<HeadersOf> message_headers(const MailboxState& state, const std::vector<std::string>& ids);
[[nodiscard]] std::vector<RemoteMessage> messages_by_id(const MailboxState& state, const std::vector<std::string>& ids);

// ---- matching ----

// At most `limit` people whose address holds the query, or whose lower-case name does.
[[nodiscard]] std::vector<PersonMatch> people_matches(const std::vector<PersonMatch>& people, std::string_view query,
                                                      std::uint32_t limit);
// Whether one of the attachments' lower-case file names ends in "." and an extension of the kind.
[[nodiscard]] bool has_attachment_of_kind(const std::vector<DemoAttachment>& attachments, FileKind kind);
// Whether a folder holding the message has this name, both in lower case.
[[nodiscard]] bool in_named_folder(const std::vector<RemoteFolder>& folders, const std::vector<std::string>& container_ids,
                                   std::string_view name);
// Whether the message lies in the folder of the search's folder condition (role or name).
[[nodiscard]] bool in_folder(const std::vector<RemoteFolder>& folders, const std::vector<std::string>& container_ids,
                             const FolderRef& folder);
// Whether a message matches the search; the filters of the `unapplied` codes are not tested.
[[nodiscard]] bool matches_query(const std::vector<RemoteFolder>& folders, const DemoMessage& message,
                                 const SearchQuery& query, const std::vector<std::uint8_t>& unapplied);
// The matching messages in remote-id order.
[[nodiscard]] std::vector<const DemoMessage*> search_matches(const MailboxState& state, const SearchQuery& query,
                                                             const std::vector<std::uint8_t>& unapplied);
// The first category with exactly this id.
[[nodiscard]] const RemoteLabel* label_by_id(const MailboxState& state, std::string_view id);
// The remote ids of the messages carrying this label, in remote-id order.
[[nodiscard]] std::vector<std::string> messages_with_label(const MailboxState& state, std::string_view label_id);

}  // namespace velmorant::fake
