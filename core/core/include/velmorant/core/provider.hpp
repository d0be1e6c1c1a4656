// The provider contract: the one interface through which the sync engine reaches a mail service,
// and the records its operations take and give. Remote ids and cursors are opaque texts that only
// the provider that made them reads; lists keep their order, and an operation that answers one
// item per asked item says so.
//
// A provider is shared by all tasks of one account worker and called from the runtime's threads
// at the same time: every operation may run concurrently with any other. Asynchronous operations
// own their arguments (taken by value) and keep the provider alive only while the caller does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmorant/core/async.hpp"
#include "velmorant/core/provider_error.hpp"
#include "velmorant/sanitize/compose_doc.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/documents/draft_lists.hpp"
#include "velmorant/store/accounts/catalogue_changes.hpp"
#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/store/accounts/label_catalog.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/search/search_query.hpp"

namespace velmorant {

// How urgent a read is; lower is more urgent. 2 a user waits, 3 the account loop, 4 background
// bodies and attachments, 5 background headers, sizes and listings.
using RequestClass = std::uint8_t;

// The permit a write runs under. `Change` covers messages, labels, folders and drafts; `Send`
// covers sending a draft.
enum class WritePermit : std::uint8_t { Change, Send };
[[nodiscard]] std::string_view permit_name(WritePermit permit);  // "Change", "Send"

// A message's state without its header record; an absent field is unchanged (the store's type).
using MessageUpdate = FlagChange;

// Where a feed stands after a page: another page follows (`More`) or the round is done (`Done`).
struct PageCursor {
  enum class Kind : std::uint8_t { More, Done };
  Kind kind = Kind::Done;
  std::string text;

  static PageCursor more(std::string text) { return {Kind::More, std::move(text)}; }
  static PageCursor done(std::string text) { return {Kind::Done, std::move(text)}; }
  [[nodiscard]] bool is_done() const { return kind == Kind::Done; }
  friend bool operator==(const PageCursor&, const PageCursor&) = default;
};

// The answer of `folders`.
struct FolderPage {
  PageCursor next;
  std::vector<RemoteFolder> folders;  // new or changed
  std::vector<std::string> removed_folders;
  std::vector<RemoteLabel> labels;  // new or changed
  std::vector<std::string> removed_labels;
  // `labels` names every label the provider has: a stored label it leaves out is gone.
  bool all_labels = false;
  friend bool operator==(const FolderPage&, const FolderPage&) = default;
};

// A draft message's provider version, by which the engine knows the echo of its own saves.
struct DraftVersion {
  std::string remote_id;
  std::optional<std::string> version;
  friend bool operator==(const DraftVersion&, const DraftVersion&) = default;
};

// One page of a folder's listing or change feed (`delta`, `poll`).
struct ContainerPage {
  PageCursor next;
  std::string container;  // the folder's remote id
  std::vector<RemoteMessage> messages;
  std::vector<MessageUpdate> updates;
  std::vector<std::string> to_locate;  // left the folder; ask `locate` where they are now
  std::vector<DraftVersion> draft_versions;
  friend bool operator==(const ContainerPage&, const ContainerPage&) = default;
};

// One page of the account-wide listing or change feed (`account`).
struct AccountPage {
  PageCursor next;
  std::vector<RemoteMessage> messages;
  std::vector<MessageUpdate> updates;
  std::vector<std::string> to_fetch;  // named by id only; fetch with `messages`
  std::vector<std::string> removed;   // left the account
  std::vector<DraftVersion> draft_versions;
  std::optional<std::string> live_cursor;  // a listing page's cursor for the live feed
  friend bool operator==(const AccountPage&, const AccountPage&) = default;
};

struct MessageBody {
  std::string remote_id;
  std::string content;
  bool is_html = false;
  MessageHeaders headers;
  std::vector<RemoteAttachment> attachments;
  friend bool operator==(const MessageBody&, const MessageBody&) = default;
};

struct HeadersOf {
  std::string remote_id;
  MessageHeaders headers;
  friend bool operator==(const HeadersOf&, const HeadersOf&) = default;
};

// One (folder, cursor) pair of `poll`.
struct FolderCursor {
  std::string folder;
  std::string cursor;
  friend bool operator==(const FolderCursor&, const FolderCursor&) = default;
};

// ---- Writes ----

struct SetRead {
  bool read = false;
  friend bool operator==(const SetRead&, const SetRead&) = default;
};
struct SetFlag {
  bool flagged = false;
  friend bool operator==(const SetFlag&, const SetFlag&) = default;
};
struct MoveTo {
  std::vector<std::string> add;
  std::vector<std::string> remove;
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
// `labels` is the message's whole target label set in provider ids; `add` and `remove` the
// difference, for services that change labels step by step.
struct SetLabels {
  std::vector<std::string> add;
  std::vector<std::string> remove;
  std::vector<std::string> labels;
  friend bool operator==(const SetLabels&, const SetLabels&) = default;
};

struct MessageChange {
  std::string remote_id;
  std::variant<SetRead, SetFlag, MoveTo, SetLabels> change;
  friend bool operator==(const MessageChange&, const MessageChange&) = default;
};

// One per `MessageChange`, by position.
struct ApplyOutcome {
  enum class Kind : std::uint8_t { applied, gone, retry, rejected };
  Kind kind = Kind::applied;
  std::string reason;  // retry and rejected

  static ApplyOutcome applied() { return {Kind::applied, {}}; }
  static ApplyOutcome gone() { return {Kind::gone, {}}; }
  static ApplyOutcome retry(std::string reason) { return {Kind::retry, std::move(reason)}; }
  static ApplyOutcome rejected(std::string reason) { return {Kind::rejected, std::move(reason)}; }
  friend bool operator==(const ApplyOutcome&, const ApplyOutcome&) = default;
};

// `LabelChange`, `LabelChangeOutcome` and `FolderCreateOutcome` are the store's own records
// (catalogue_changes.hpp): it builds the requests and settles its rows with the answers.

// ---- Drafts ----

// The provider's draft id and, when known, the remote id of the draft's message.
struct DraftHandle {
  std::string draft_id;
  std::optional<std::string> message_id;
  friend bool operator==(const DraftHandle&, const DraftHandle&) = default;
};

struct DraftReference {
  enum class Kind : std::uint8_t { reply, reply_all, forward };
  Kind kind = Kind::reply;
  std::string source_remote_id;
  friend bool operator==(const DraftReference&, const DraftReference&) = default;
};

// One own attachment of a draft, whatever its state, in row-id order.
struct OutgoingAttachment {
  std::string filename;
  std::string sha256;
  std::string path;  // the stored blob file
  std::optional<std::string> mime;
  std::uint64_t size = 0;
  std::int64_t attachment_id = 0;
  friend bool operator==(const OutgoingAttachment&, const OutgoingAttachment&) = default;
};

// A file of the source message that a forward carries.
struct OutgoingCarriedFile {
  std::string remote_id;
  std::string filename;
  std::uint64_t size = 0;
  friend bool operator==(const OutgoingCarriedFile&, const OutgoingCarriedFile&) = default;
};

// A draft as the provider's `save_draft` receives it.
struct OutgoingDraft {
  std::optional<DraftReference> reference;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  std::string subject;
  ComposeDoc document;  // with the signature when the draft carries one
  bool include_quote = false;
  std::vector<OutgoingAttachment> attachments;
  std::vector<OutgoingCarriedFile> carried_files;
  std::vector<OriginalFile> dropped_files;
  friend bool operator==(const OutgoingDraft&, const OutgoingDraft&) = default;
};

// What `save_draft` is given. `progress` (bytes done, bytes in all) may be called while
// attachments upload; without `handle` the provider creates a new draft.
struct DraftSave {
  OutgoingDraft draft;
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  std::optional<DraftHandle> handle;
  std::optional<std::string> state;
  // A text of the draft's own that stays the same until a save of it succeeds: a provider that
  // creates the draft gives it this mark, so that a creation whose answer was lost is found
  // instead of made again.
  std::optional<std::string> mark;
};

// The answer of `save_draft`. `error` is a part of the work that failed although the draft was kept.
struct SavedDraft {
  DraftHandle handle;
  std::optional<std::string> version;
  std::optional<std::string> state;
  std::optional<ProviderError> error;
  friend bool operator==(const SavedDraft&, const SavedDraft&) = default;
};

// `not_sent` means the draft is still there, as `version` when the provider versions drafts. A
// service that may carry a send out after its answer gives `quiet_ms`: the draft counts as not
// sent only once it has stayed so, unchanged, that long after the send went out; 0 says the
// service never sends late, so the draft being there settles it. `message_id`, when the provider
// knows it, is the Message-ID the sent copy carries: a copy that the sync has already stored
// settles an answer that is not `sent` (the service's own lookups may lag behind its feed).
struct SendState {
  enum class Kind : std::uint8_t { sent, not_sent, unknown };
  Kind kind = Kind::unknown;
  std::string remote_id;  // sent
  std::optional<std::string> version;  // not_sent
  std::int64_t quiet_ms = 0;           // not_sent
  std::optional<std::string> message_id;  // any kind, without its angle brackets

  static SendState sent(std::string remote_id) { return {Kind::sent, std::move(remote_id), std::nullopt, 0, std::nullopt}; }
  static SendState not_sent(std::optional<std::string> version = std::nullopt, std::int64_t quiet_ms = 0) {
    return {Kind::not_sent, {}, std::move(version), quiet_ms, std::nullopt};
  }
  static SendState unknown() { return {Kind::unknown, {}, std::nullopt, 0, std::nullopt}; }
  // The same answer, telling the Message-ID of the sent copy.
  [[nodiscard]] SendState carrying(std::optional<std::string> id) && {
    message_id = std::move(id);
    return std::move(*this);
  }
  friend bool operator==(const SendState&, const SendState&) = default;
};

// ---- Searches ----

// A directory match; the core leaves out matches whose `hidden` is set.
struct PersonMatch {
  std::string email;
  std::optional<std::string> name;
  bool hidden = false;
  friend bool operator==(const PersonMatch&, const PersonMatch&) = default;
};

// One page of a server search. `unapplied` lists the filter codes (`search_filter`) the provider
// did not apply, or applied loosely; the caller checks those itself.
struct ServerHits {
  std::vector<RemoteMessage> messages;
  std::vector<std::uint8_t> unapplied;
  std::optional<std::string> next_page;
  friend bool operator==(const ServerHits&, const ServerHits&) = default;
};

// Where a streamed attachment's bytes go, in order, as they arrive (a blob file being written), so
// that a download is never held whole. Called from the network thread while the download runs.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Drops every byte taken so far: the download starts again from its first byte.
  [[nodiscard]] virtual bool restart() = 0;
  // False stops the download (the bytes cannot be kept).
  [[nodiscard]] virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

// Bytes kept in memory, for a caller that needs an attachment whole (a draft's carried parts).
class HeldBytes final : public ByteSink {
 public:
  bool restart() override;
  bool write(std::span<const std::uint8_t> more) override;
  std::vector<std::uint8_t> bytes;
  int restarts = 0;  // how often the download started again
};

// Something that wakes the account loop when the service pushes a change. No provider here has one.
class PushSource {
 public:
  virtual ~PushSource() = default;
};

// The contract. The operations are declared in their fixed order. The defaults of `account`,
// `messages`, `create_folder`, `search_people`, `push_source` and `claims_challenge` answer when
// first awaited.
class Provider {
 public:
  virtual ~Provider() = default;

  // 0: fixed for the provider's life.
  [[nodiscard]] virtual const AccountCapabilities& capabilities() const = 0;
  // 1
  virtual ProviderTask<FolderPage> folders(std::optional<std::string> cursor, RequestClass cls) = 0;
  // 2: one folder's listing (no cursor, or a `More` cursor) or change feed (a `Done` cursor).
  // `full` false is the recent window, true the whole history.
  virtual ProviderTask<ContainerPage> delta(std::string folder, bool full, std::optional<std::string> cursor,
                                            RequestClass cls) = 0;
  // 3: one result per pair, in order; one pair's failure does not fail the others.
  virtual ProviderTask<std::vector<ProviderResult<ContainerPage>>> poll(std::vector<FolderCursor> pairs,
                                                                         RequestClass cls) = 0;
  // 4: one update per asked id, in order, `containers` absent for a message that is gone; an id
  // left out stays unresolved.
  virtual ProviderTask<std::vector<MessageUpdate>> locate(std::vector<std::string> ids, RequestClass cls) = 0;
  // 5: default: Permanent "noAccountFeed".
  virtual ProviderTask<AccountPage> account(bool full, std::optional<std::string> cursor, RequestClass cls);
  // 6: the records of the ids the provider has. Default: none.
  virtual ProviderTask<std::vector<RemoteMessage>> messages(std::vector<std::string> ids, RequestClass cls);
  // 7: messages held in these folders; an empty list counts the whole account; absent when the
  // provider cannot tell.
  virtual ProviderTask<std::optional<std::uint64_t>> size(std::vector<std::string> folders, RequestClass cls) = 0;
  // 8: a missing id is absent from the answer.
  virtual ProviderTask<std::vector<MessageBody>> bodies(std::vector<std::string> ids, RequestClass cls) = 0;
  // 9
  virtual ProviderTask<std::vector<HeadersOf>> headers(std::vector<std::string> ids, RequestClass cls) = 0;
  // 10
  virtual ProviderTask<std::vector<std::uint8_t>> attachment(std::string message_id, std::string attachment_id,
                                                             RequestClass cls) = 0;
  // 10, streamed: the same bytes written to `sink` as they arrive; gives their count. The sink
  // holds whatever it was given when this fails, for the caller to discard. Default: `attachment`,
  // then one write.
  virtual ProviderTask<std::uint64_t> attachment_to(std::string message_id, std::string attachment_id,
                                                    std::shared_ptr<ByteSink> sink, RequestClass cls);
  // 11: one outcome per change, by position. Needs `Change`.
  virtual ProviderTask<std::vector<ApplyOutcome>> apply(std::vector<MessageChange> changes, WritePermit permit) = 0;
  // 12: needs `Change`.
  virtual ProviderTask<LabelChangeOutcome> change_label(LabelChange change, WritePermit permit) = 0;
  // 13: needs `Change`. Default: rejected "this provider can't create folders".
  virtual ProviderTask<FolderCreateOutcome> create_folder(std::string name, WritePermit permit);
  // 14: needs `Change`.
  virtual ProviderTask<SavedDraft> save_draft(DraftSave save, WritePermit permit) = 0;
  // 15: needs `Change`.
  virtual ProviderTask<std::monostate> delete_draft(std::string draft_id, WritePermit permit) = 0;
  // 16: needs `Send`. Gives the sent message's remote id when the service reports one.
  virtual ProviderTask<std::optional<std::string>> send_draft(DraftHandle handle, std::optional<std::int64_t> send_at,
                                                              WritePermit permit) = 0;
  // 17: whether a send whose answer was lost reached the service.
  virtual ProviderTask<SendState> send_state(DraftHandle handle, std::optional<std::string> state) = 0;
  // 18: default: none.
  virtual ProviderTask<std::vector<PersonMatch>> search_people(std::string query, std::uint32_t max,
                                                               RequestClass cls);
  // 19: paged by `next_page`; at most `max` matches.
  virtual ProviderTask<ServerHits> search_server(SearchQuery query, std::optional<std::string> page,
                                                 std::uint32_t max, RequestClass cls) = 0;
  // 20: the scopes needed for changing mail (false) or for sending (true); one entry each.
  [[nodiscard]] virtual std::vector<std::string> scopes(bool send) const = 0;
  // 21
  [[nodiscard]] virtual std::shared_ptr<PushSource> push_source() const;
  // 22: the last claims challenge the service returned.
  [[nodiscard]] virtual std::optional<std::string> claims_challenge() const;
};

namespace provider {

// The refusal of a write the permit does not cover, before anything is done: none when `given`
// covers `needed`, else Blocked with `action` ("changing messages", "sending mail", ...).
[[nodiscard]] std::optional<ProviderError> refuse_unpermitted(WritePermit given, WritePermit needed,
                                                              std::string_view action);

}  // namespace provider
}  // namespace velmorant
