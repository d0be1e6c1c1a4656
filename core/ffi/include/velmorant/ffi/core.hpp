// The core object: the one long-lived object the application holds. It carries the data directory
// and the application's ports, opens the store and builds the sync engine on first use, and is
// what every operation the application calls runs on.
//
// Every operation has one of three shapes:
// - a read: `store()`, then one read on a pooled reader connection;
// - a write: `write(body)`: the store's clock touched, then one job on the writer thread's
//   interactive lane, the caller blocking until it committed or rolled back;
// - an engine call: `sync_engine()`, then one of its operations.
// Some writes also wait for the live views (`views::wait_for_views`) so that every open list
// already shows the change when the call returns.
//
// Operation families live in their own source files (src/<family>.cpp) and keep their records in
// include/velmorant/ffi/records/<family>.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/ffi/records/accounts.hpp"
#include "velmorant/ffi/records/ai.hpp"
#include "velmorant/ffi/records/compose.hpp"
#include "velmorant/ffi/records/folders.hpp"
#include "velmorant/ffi/records/labels.hpp"
#include "velmorant/ffi/records/reads.hpp"
#include "velmorant/ffi/records/rules.hpp"
#include "velmorant/ffi/records/search.hpp"
#include "velmorant/ffi/records/settings.hpp"
#include "velmorant/ffi/records/threads.hpp"
#include "velmorant/ffi/records/triage.hpp"
#include "velmorant/ffi/records/views.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/poison.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant {

class SyncEngine;

struct CoreConfig {
  std::string data_dir;
};

// Which ports the application gave.
struct PlatformStatus {
  bool token_provider = false;
  bool secure_store = false;
  bool push_registrar = false;
  bool custom_clock = false;
  friend bool operator==(const PlatformStatus&, const PlatformStatus&) = default;
};

// The application's ports as the core uses them. The clock and the error log are never empty.
struct CorePorts {
  std::shared_ptr<WallClock> clock;
  std::shared_ptr<ErrorLog> error_log;
  std::shared_ptr<SecureStore> secure_store;
  std::shared_ptr<TokenProvider> token_provider;
  std::shared_ptr<PushRegistrar> push_registrar;
  bool custom_clock = false;

  // The ports the sync engine builds providers with.
  [[nodiscard]] EnginePorts engine_ports() const;
  // The token provider, which a provider kind that needs access tokens cannot be built without:
  // NotConfigured "token_provider" when the application gave none.
  [[nodiscard]] Result<std::shared_ptr<TokenProvider>> token_provider_port() const;
};

class Core {
 public:
  // Wraps the given ports (the system clock and a discarding log stand in for absent ones) and
  // opens nothing.
  [[nodiscard]] static std::shared_ptr<Core> create(CoreConfig config, std::shared_ptr<WallClock> clock = nullptr,
                                                    std::shared_ptr<SecureStore> secure_store = nullptr,
                                                    std::shared_ptr<TokenProvider> token_provider = nullptr,
                                                    std::shared_ptr<PushRegistrar> push_registrar = nullptr,
                                                    std::shared_ptr<ErrorLog> error_log = nullptr);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();

  [[nodiscard]] std::int64_t now_ms() const;
  [[nodiscard]] std::string data_dir() const { return config_.data_dir; }
  [[nodiscard]] PlatformStatus platform_status() const;
  [[nodiscard]] const CorePorts& ports() const { return ports_; }

  // The open store, opened on first use under the store slot's lock; a failed open is tried again
  // on the next call. NotConfigured "store (no data directory)" for an empty data directory.
  [[nodiscard]] Result<std::shared_ptr<Store>> store();
  // The sync engine, built on first use (opening the store first). Builds no account worker.
  [[nodiscard]] Result<std::shared_ptr<SyncEngine>> sync_engine();

  // The write shape: runs `body` (a callable `Result<T>(WriteTx&)`) as one job on the interactive
  // lane and waits for its commit or rollback.
  template <class Body>
  auto write(Body body) -> std::invoke_result_t<Body&, WriteTx&> {
    auto opened = store();
    if (!opened) return std::unexpected(std::move(opened.error()));
    Store& s = **opened;
    store::touch_clock(s);
    return writer::call(s.writer, false, std::move(body));
  }

  // ---- thread commands and undo ----
  // Changes to threads the user selected. Each is one interactive writer job that changes the
  // store at once and queues what the provider must learn; the token it gives takes the whole
  // change back through `undo`. Changes that reach the provider are refused first for a thread
  // whose account may not change mail (NotConfigured "mailbox writes (this account can't change
  // mail)").

  // Marks every message of the threads read or unread, flagged or not; gives the undo token, a
  // fresh one even when nothing changed. Does not wait for the views.
  [[nodiscard]] Result<std::string> set_threads_read(const std::vector<std::int64_t>& threads, bool read);
  [[nodiscard]] Result<std::string> set_threads_flagged(const std::vector<std::int64_t>& threads, bool flagged);
  // Runs one of the core's thread commands on the threads shown in `folder`. The triage split
  // moves and "always" choices change only local state and are allowed on any account.
  [[nodiscard]] Result<CommandOutcome> run_command(CommandId command, std::optional<std::int64_t> folder,
                                                   const std::vector<std::int64_t>& threads);
  // Moves the threads shown in `folder` or under `label` to a role, folder or label.
  [[nodiscard]] Result<CommandOutcome> move_threads(const Destination& destination,
                                                    const std::vector<std::int64_t>& threads,
                                                    std::optional<std::int64_t> folder,
                                                    std::optional<std::int64_t> label);
  // Adds or removes a label; a local label may be set on threads of any account.
  [[nodiscard]] Result<CommandOutcome> set_label(const std::vector<std::int64_t>& threads, std::int64_t label, bool on);
  // Takes back the change of a token: a queued change or a local undo entry.
  [[nodiscard]] Result<UndoOutcome> undo(std::string_view token);
  // Moves the thread's seen mark forward to `message` (never back), on the background lane.
  [[nodiscard]] Status mark_seen(std::int64_t thread, std::int64_t message);
  // Refuses when the running worker of some thread's account has read-only access; threads that
  // are not stored or whose account runs no worker pass, and so does an empty list.
  [[nodiscard]] Status check_thread_write_access(const std::vector<std::int64_t>& threads);

  // ---- message and thread reads ----
  // The thread with its messages; the engine tells the body state of messages without a body.
  [[nodiscard]] Result<ThreadDetail> thread(std::int64_t thread_id);
  // The display page: remote images only when asked for and the message's image decision allows.
  [[nodiscard]] Result<BodyResult> message_body(std::int64_t message_id, bool allow_remote_images, bool hide_quoted);
  [[nodiscard]] Result<std::optional<InlineImage>> inline_image(std::int64_t message_id, std::string_view content_id);
  // A copy of the attachment's file for opening; none while it has not been downloaded.
  [[nodiscard]] Result<std::optional<std::string>> attachment_path(std::int64_t attachment_id);
  [[nodiscard]] Status download_attachment(std::int64_t attachment_id);
  [[nodiscard]] Status prefetch_bodies(const std::vector<std::int64_t>& thread_ids);
  [[nodiscard]] Result<std::vector<ContactMatch>> contact_suggestions(std::int64_t account_id, std::string_view query,
                                                                      const std::vector<std::string>& excluded,
                                                                      std::uint32_t limit);

  // ---- drafts, compose and sending ----
  // The composer's calls: open (or reuse) a draft, load it, save each edit, close or discard it,
  // and send it with a hold during which `undo` takes the send back. None of these but
  // `discard_draft_message` checks the account's write access.

  // Opens a new message, a reply (to all) or a forward, reusing an unfinished reply or forward.
  [[nodiscard]] Result<ComposeDetail> open_compose(const ComposeSpec& spec);
  [[nodiscard]] Result<ComposeDetail> draft(std::int64_t draft_id);
  // The draft whose message this is; none for any other message.
  [[nodiscard]] Result<std::optional<ComposeDetail>> draft_for_message(std::int64_t message);
  // Stores the whole edit; the upload to the provider follows five seconds after the last save.
  [[nodiscard]] Status save_draft(std::int64_t draft_id, const ComposeEdit& edit);
  // Deletes a draft opened and never saved (true); leaves any other draft alone (false).
  [[nodiscard]] Result<bool> close_draft(std::int64_t draft_id);
  // Throws the draft away; gives the undo token.
  [[nodiscard]] Result<std::string> discard_draft(std::int64_t draft_id);
  // Throws away the draft message shown in a thread; gives the undo token.
  [[nodiscard]] Result<std::string> discard_draft_message(std::int64_t thread, std::int64_t message);
  // Sends the final edit after a hold of `kSendHoldMs`, archiving the thread's other messages
  // with it when asked.
  [[nodiscard]] Result<SendOutcome> send_draft(std::int64_t draft_id, const ComposeEdit& edit, bool archive);
  // What the composer asks the user to confirm before sending `edit`: "No subject", "No
  // attachment", "No subject or attachment", "The original's files aren't listed yet", or none.
  [[nodiscard]] Result<std::optional<std::string>> pre_send_warning(std::int64_t draft_id, const ComposeEdit& edit);
  // Sends held or on their way, over every account (the quit warning).
  [[nodiscard]] Result<std::uint32_t> sends_pending();
  // Lets every held send go out now (at quit); gives how many.
  [[nodiscard]] Result<std::uint32_t> flush_held_sends();

  // ---- draft attachments and signatures ----
  // None of these waits for the views.

  // Attaches the file at `path` under `filename`: its bytes are written to the blob store first,
  // then one job records the blob and the attachment. Gives the attachment's id.
  [[nodiscard]] Result<std::int64_t> add_attachment(std::int64_t draft_id, const std::string& path,
                                                    const std::string& filename,
                                                    const std::optional<std::string>& mime);
  // An unknown id changes nothing.
  [[nodiscard]] Status remove_draft_attachment(std::int64_t attachment_id);
  // Takes a forwarded message's file off a forward; a file not carried changes nothing.
  [[nodiscard]] Status remove_carried_file(std::int64_t draft_id, std::int64_t carried_id);
  // The account's signature; none when it has none.
  [[nodiscard]] Result<std::optional<ComposeDoc>> signature(std::int64_t account);
  // Stores the account's signature (a blank document stores none) and hands it to the draft open
  // in the composer when that draft is the account's and still being edited.
  [[nodiscard]] Status set_signature(std::int64_t account, const ComposeDoc& signature,
                                     std::optional<std::int64_t> open_draft);
  // True once: the first time the account is offered to write a signature.
  [[nodiscard]] Result<bool> take_signature_offer(std::int64_t account);

  // ---- labels and label groups ----
  // Changes run as one interactive writer job each; names are trimmed, and a clash is found with
  // ASCII letter case folded. Deleting a label waits until the live views no longer show it.

  [[nodiscard]] Result<LabelList> labels(std::int64_t account_id);
  [[nodiscard]] Result<std::vector<SidebarLabel>> sidebar_labels(std::int64_t account_id);
  // Only labels some message carries, in no promised order.
  [[nodiscard]] Result<std::vector<LabelUsage>> label_usage(std::int64_t account_id);
  // Ascending label id; a thread given twice counts twice.
  [[nodiscard]] Result<std::vector<LabelUse>> label_uses(const std::vector<std::int64_t>& thread_ids);
  [[nodiscard]] Result<std::vector<std::int64_t>> thread_labels(std::int64_t thread_id);
  [[nodiscard]] Result<std::int64_t> create_label(std::int64_t account_id, std::string_view name, LabelColour colour,
                                                  LabelScope scope, std::optional<std::int64_t> group_id);
  [[nodiscard]] Status rename_label(std::int64_t label_id, std::string_view name);
  [[nodiscard]] Status recolour_label(std::int64_t label_id, LabelColour colour);
  [[nodiscard]] Status delete_label(std::int64_t label_id);
  [[nodiscard]] Status set_label_group(std::int64_t label_id, std::optional<std::int64_t> group_id);
  [[nodiscard]] Result<std::int64_t> create_label_group(std::int64_t account_id, std::string_view name, bool exclusive);
  [[nodiscard]] Status rename_label_group(std::int64_t group_id, std::string_view name);
  [[nodiscard]] Status delete_label_group(std::int64_t group_id);
  [[nodiscard]] Status set_label_group_exclusive(std::int64_t group_id, bool exclusive);

  // ---- folders and move destinations ----

  // Inbox, Snoozed, Drafts, Sent, Archive, Junk, Trash, then the other folders by name.
  [[nodiscard]] Result<std::vector<ContainerInfo>> containers(std::int64_t account_id);
  // A top-level folder, usable at once, that the provider is asked to create.
  [[nodiscard]] Result<std::int64_t> create_folder(std::int64_t account_id, std::string_view name);
  // Turns the folder's syncing on and resets every account worker; an unknown folder is no error.
  [[nodiscard]] Status open_folder(std::int64_t folder_id);
  // Recent labels (multi-label accounts), recent folders, Inbox/Archive/Junk/Trash, the other
  // folders by path, the other labels; the folder and label shown are left out.
  [[nodiscard]] Result<std::vector<MoveDestination>> move_destinations(std::int64_t account_id,
                                                                       std::optional<std::int64_t> current_folder,
                                                                       std::optional<std::int64_t> current_label);

  // ---- account settings, image trust and swipes ----
  // Changes run as one interactive writer job each, except the swipes (background lane).

  // Every account by position, then id; `can_write` asks the sync engine (built on first use).
  [[nodiscard]] Result<std::vector<AccountInfo>> accounts();
  // InvalidArgument "the order must name every account once".
  [[nodiscard]] Status reorder_accounts(const std::vector<std::int64_t>& account_ids);
  // Trimmed, cut to 64 characters; blank clears it.
  [[nodiscard]] Status set_account_label(std::int64_t account_id, std::string_view label);
  [[nodiscard]] Status set_account_colour(std::int64_t account_id, AccountColour colour);
  // The accent colour the fewest accounts have (teal first on a tie).
  [[nodiscard]] Result<AccountColour> next_account_colour();
  [[nodiscard]] Status set_account_images(std::int64_t account_id, ImagesChoice choice);
  [[nodiscard]] Status set_account_ai_reach(std::int64_t account_id, AiReach reach);
  [[nodiscard]] Result<std::vector<std::string>> image_senders(std::int64_t account_id);
  // Trusts the message's sender and gives its address; InvalidArgument "the message has no sender".
  [[nodiscard]] Result<std::string> trust_images_from(std::int64_t message_id);
  [[nodiscard]] Status untrust_image_sender(std::int64_t account_id, std::string_view address);
  // Never in Junk; shown for a trusted sender or an account set to always; else ask.
  [[nodiscard]] Result<ImageDecision> remote_images(std::int64_t message_id);
  // The stored swipes, an action whose command is unavailable read as its position's default.
  [[nodiscard]] Result<Swipes> swipes();
  // InvalidArgument "a swipe can't be set to {} yet" naming the first unavailable action.
  [[nodiscard]] Status set_swipes(const Swipes& swipes);

  // ---- rules ----
  // Confirming and removing a rule each run the account's rules over its Inbox again (one
  // background writer job per page of 200 threads) before they return.

  // The account's enabled rules, newest first, each described in plain words.
  [[nodiscard]] Result<std::vector<RuleInfo>> rules(std::int64_t account_id);
  // Stores the rule (or enables its stored twin; an enabled twin is answered as it is, without the
  // limit of 200 enabled rules). InvalidArgument "at most 200 rules".
  [[nodiscard]] Result<RuleInfo> confirm_rule(std::int64_t account_id, const ProposedRule& rule);
  // False when no rule has the id (nothing else happens).
  [[nodiscard]] Result<bool> remove_rule(std::int64_t rule_id);

  // ---- triage explanations, statistics, memory and summaries ----

  // A thread that does not exist, or whose deciding message was never decided, is not sorted yet.
  [[nodiscard]] Result<TriageWhy> triage_why(std::int64_t thread_id);
  // The last 14 days by the store's clock, unrounded.
  [[nodiscard]] Result<TriageStats> triage_stats(std::int64_t account_id);
  // Every sender memory and the domain and list memories that act as rules, rules first.
  [[nodiscard]] Result<std::vector<TriageMemoryEntry>> triage_memory(std::int64_t account_id);
  // Forgets one memory and sorts again the Inbox mail a sender or domain memory had sorted; a key
  // without a memory changes nothing.
  [[nodiscard]] Status remove_triage_memory(std::int64_t account_id, MemoryScope scope, std::string_view key);
  // True when a shown summary of the thread was hidden.
  [[nodiscard]] Result<bool> hide_summary(std::int64_t thread_id);
  // True when the shown summary of the thread's newest received message was reported as wrong.
  [[nodiscard]] Result<bool> report_summary(std::int64_t thread_id);
  [[nodiscard]] Result<std::optional<ThreadSummary>> thread_summary(std::int64_t thread_id);

  // ---- the AI engine's reach and index progress ----

  // Whether the message's account lets on-device work reach online services; NotFound for a
  // message that does not exist.
  [[nodiscard]] Result<AiReach> ai_reach(std::int64_t message_id);
  // Vectors stored for the active embedding model, and those plus the embeddings still queued.
  [[nodiscard]] Result<SearchIndexProgress> search_index_progress();

  // ---- search sessions ----

  // A search of the account for `text` (with the chips named in `disabled_chips` switched off),
  // run once; its result list is the session's view. NotFound for an account that does not exist.
  [[nodiscard]] Result<std::shared_ptr<SearchSession>> search(std::int64_t account, const std::string& text,
                                                              const std::vector<std::uint32_t>& disabled_chips,
                                                              std::int32_t utc_offset_minutes);

  // ---- mail views ----
  // A live list; a synthetic one opens without the store.
  [[nodiscard]] Result<std::shared_ptr<MailView>> open_view(const ViewSpec& spec);

  // ---- accounts, sign-in checks and sync control ----
  // Each builds the sync engine on first use (all but `seed_demo_mailbox` and `sign_in_matches`,
  // which need only the store); building it starts no account.

  // Stores the signed-in account (or brings the stored one of that provider and address, compared
  // without case, up to date) and starts its sync. Refused before anything is stored when the
  // sign-in lacks a scope the kind requires: "the sign-in wasn't granted {scopes}".
  [[nodiscard]] Result<std::int64_t> add_account(ProviderKind kind, const SignedInAccount& account,
                                                 AccountColour colour);
  // A demo mailbox seeded from `seed` with about `count` messages, added and syncing.
  [[nodiscard]] Result<std::int64_t> add_demo_account(std::uint64_t seed, std::uint32_t count);
  // The store's own demo mailbox (no provider, no sync) with about `rows` messages: its account id.
  [[nodiscard]] Result<std::int64_t> seed_demo_mailbox(std::uint32_t rows);
  // UnsyncedChanges with the count of queued and in-flight changes unless `discard_pending`; the
  // account then keeps syncing.
  [[nodiscard]] Status remove_account(std::int64_t account_id, bool discard_pending);
  [[nodiscard]] Status sign_out(std::int64_t account_id);
  // The provider's last claims challenge; none without a running worker.
  [[nodiscard]] Result<std::optional<std::string>> sign_in_claims(std::int64_t account_id);
  // Whether a fresh sign-in belongs to the account: the stored account of that kind and address
  // is this one, and (where the sign-in names the account itself) its provider account agrees.
  [[nodiscard]] Result<bool> sign_in_matches(std::int64_t account_id, ProviderKind kind,
                                             const SignedInAccount& account);
  // Starts every account that is not signed out, in the user's order; stops at the first failure.
  [[nodiscard]] Status start_sync();
  [[nodiscard]] Result<SyncStatus> sync_status();
  // Installing replaces the previous observer; nothing clears it. A new sync observer hears the
  // current status at once.
  [[nodiscard]] Status set_sync_observer(std::shared_ptr<SyncObserver> observer);
  [[nodiscard]] Status set_body_observer(std::shared_ptr<BodyObserver> observer);

  // ---- server and directory search ----
  // Both block the caller on the sync engine's runtime and must not be called from its threads.

  // Asks the server of the session's account for the session's query, stores what it finds and
  // adds it to the session's results after the query's own hits (unless the session moved on
  // meanwhile: the reading then says it was superseded). What went wrong on the server side is in
  // the outcome; only the engine, the local run or installing the results fail the call.
  [[nodiscard]] Result<ServerSearchOutcome> search_server(SearchSession& session);
  // People of the account's provider directory matching `query`, saved as directory contacts.
  // Never fails: every failure gives an empty list.
  [[nodiscard]] std::vector<ContactMatch> directory_search(std::int64_t account, const std::string& query);

 private:
  Core(CoreConfig config, CorePorts ports);

  // Released in reverse order of declaration: the data directory, the ports, the store, then the
  // engine, whose release stops every account worker.
  PoisonMutex engine_lock_;
  std::shared_ptr<SyncEngine> engine_;
  PoisonMutex store_lock_;
  std::shared_ptr<Store> store_;
  CorePorts ports_;
  CoreConfig config_;
};

}  // namespace velmorant
