#include "velmorant/store/drafts/draft_send.hpp"

#include <set>
#include <vector>

#include "draft_rows.hpp"
#include "velmorant/sanitize/compose_render.hpp"
#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/changes/undo.hpp"
#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/drafts/compose_rules.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/drafts/draft_work.hpp"
#include "velmorant/store/threads/message_removal.hpp"
#include "velmorant/store/foundation/stored_names.hpp"
#include "velmorant/store/sync/sync_reads.hpp"

namespace velmorant::drafts {
namespace {

constexpr std::int64_t kBodyComplete = 2;
constexpr std::int64_t kBodyToFetch = 1;

MessageState in_containers(std::set<std::int64_t> ids) { return MessageState{MessageState::Containers{std::move(ids)}}; }

// Stores the body the provider will send, as the thread view shows it (never with remote images).
Status store_sent_body(WriteTx& tx, std::int64_t message_id, const ComposeDoc& doc) {
  constexpr std::string_view kHtml =
      "INSERT INTO message_html(id, html, fetched_at) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(id) DO UPDATE SET html = excluded.html, fetched_at = excluded.fetched_at";
  const auto body = html::sanitize_for_display(compose::render_outgoing_html(doc), html::SanitizeOptions{false});
  if (auto st = tx.conn.execute(kHtml, message_id, body.html, tx.now); !st) return st;
  return tx.conn.execute("UPDATE message SET body_state = ?2 WHERE id = ?1", message_id, kBodyComplete);
}

// Archives the thread's other messages with the send, no earlier than the send; gives the
// archive's token, or none when the thread holds nothing but live drafts.
Result<std::optional<std::string>> archive_with_send(WriteTx& tx, std::int64_t thread_id, std::int64_t not_before) {
  constexpr std::string_view kLiveDrafts =
      "SELECT d.message_id FROM draft d JOIN message m ON m.id = d.message_id\n"
      " WHERE m.thread_id = ?1 AND d.state != 'discarded' ORDER BY d.message_id";
  constexpr std::string_view kMessages = "SELECT count(*) FROM message WHERE thread_id = ?1";
  constexpr std::string_view kHold = "UPDATE pending_mutation SET not_before = ?2 WHERE client_uuid = ?1";
  std::vector<std::int64_t> live;
  {
    auto st = tx.conn.prepare(kLiveDrafts);
    if (!st) return std::unexpected(st.error());
    st->bind(1, thread_id);
    auto ids = db::collect_ids(*st);
    if (!ids) return std::unexpected(ids.error());
    live = std::move(*ids);
  }
  auto total = tx.conn.query_int64(kMessages, thread_id);
  if (!total) return std::unexpected(total.error());
  if (total->value_or(0) <= static_cast<std::int64_t>(live.size())) return std::optional<std::string>{};
  const ThreadChange archive{ThreadChange::Move{Destination{Destination::Role{ContainerRole::archive}}}};
  auto token = outbox::enqueue_change(tx, {thread_id}, live, archive, std::nullopt);
  if (!token) return std::unexpected(token.error());
  if (auto st = tx.conn.execute(kHold, *token, not_before); !st) return std::unexpected(st.error());
  return std::optional<std::string>(std::move(*token));
}

}  // namespace

ComposeDoc send_document(const DraftRecord& draft) {
  if (!draft.include_signature) return draft.doc;
  return compose::with_signature(draft.doc, draft.signature);
}

Result<std::string> queue_send(WriteTx& tx, std::int64_t draft_id, const ComposeEdit& edit, bool archive,
                               std::int64_t hold_ms) {
  constexpr std::string_view kRetryFiles =
      "UPDATE draft_attachment SET state = 'pending' WHERE draft_id = ?1 AND state = 'failed'";
  constexpr std::string_view kArchive = "UPDATE draft SET archive_on_send = ?2, archive_token = ?3 WHERE id = ?1";
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  if (!is_editable(draft->state)) return std::unexpected(CoreError::invalid_argument("this draft is already being sent"));
  if (edit.to.empty() && edit.cc.empty() && edit.bcc.empty()) {
    return std::unexpected(CoreError::invalid_argument("add a recipient first"));
  }
  auto sent = containers::by_role(tx.conn, draft->account_id, "sent");
  if (!sent) return std::unexpected(sent.error());
  auto drafts_folder = containers::by_role(tx.conn, draft->account_id, "drafts");
  if (!drafts_folder) return std::unexpected(drafts_folder.error());

  if (auto st = store_edit(tx.conn, tx.now, *draft, edit, "held"); !st) return std::unexpected(st.error());
  if (auto st = tx.conn.execute(kRetryFiles, draft_id); !st) return std::unexpected(st.error());
  if (auto st = schedule_save(tx, draft->message_id, draft->account_id, tx.now); !st) return std::unexpected(st.error());

  std::set<std::int64_t> touched;
  const MessageState target = in_containers({sent->id});
  if (auto st = outbox::apply_state(tx, draft->message_id, target, touched); !st) return std::unexpected(st.error());
  DraftRecord final_draft = *draft;
  final_draft.doc = edit.doc;
  final_draft.include_signature = edit.include_signature;
  if (auto st = store_sent_body(tx, draft->message_id, send_document(final_draft)); !st) {
    return std::unexpected(st.error());
  }

  auto token = outbox::new_token(tx.conn);
  if (!token) return std::unexpected(token.error());
  const std::int64_t not_before = tx.now + hold_ms;
  if (auto st = outbox::insert_mutation(tx, *token, draft->account_id, "draft_send", {{draft->message_id, target}},
                                        MessageStateMap{{draft->message_id, in_containers({drafts_folder->id})}},
                                        not_before);
      !st) {
    return std::unexpected(st.error());
  }
  std::optional<std::string> archive_token;
  if (archive) {
    auto made = archive_with_send(tx, draft->thread_id, not_before);
    if (!made) return std::unexpected(made.error());
    archive_token = std::move(*made);
  }
  if (auto st = tx.conn.execute(kArchive, draft_id, archive, archive_token); !st) return std::unexpected(st.error());
  touched.insert(draft->thread_id);
  for (std::int64_t t : touched) {
    if (auto st = aggregate::refresh_thread(tx, t); !st) return std::unexpected(st.error());
  }
  return *token;
}

Status undo_send(WriteTx& tx, std::int64_t message_id) {
  constexpr std::string_view kDraft =
      "SELECT d.archive_token, m.thread_id FROM draft d JOIN message m ON m.id = d.message_id WHERE d.message_id = ?1";
  constexpr std::string_view kEditing =
      "UPDATE draft SET state = 'editing', archive_on_send = 0, archive_token = NULL WHERE message_id = ?1";
  constexpr std::string_view kBodyStale = "UPDATE message SET body_state = 0 WHERE id = ?1";
  std::optional<std::string> archive_token;
  std::int64_t thread = 0;
  {
    auto st = tx.conn.prepare(kDraft);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto token = st->get_opt_text(0);
    if (!token) return std::unexpected(token.error());
    auto t = st->get_int64(1);
    if (!t) return std::unexpected(t.error());
    archive_token = std::move(*token);
    thread = *t;
  }
  if (auto st = tx.conn.execute(kEditing, message_id); !st) return st;
  if (auto st = tx.conn.execute(kBodyStale, message_id); !st) return st;
  if (archive_token) {
    if (auto undone = outbox::undo(tx, *archive_token); !undone) return std::unexpected(undone.error());
  }
  return aggregate::refresh_thread(tx, thread);
}

Result<std::string> discard_draft(WriteTx& tx, std::int64_t draft_id) {
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  if (!is_editable(draft->state)) return std::unexpected(CoreError::invalid_argument("this draft is being sent"));
  auto drafts_folder = containers::by_role(tx.conn, draft->account_id, "drafts");
  if (!drafts_folder) return std::unexpected(drafts_folder.error());
  std::set<std::int64_t> touched;
  const MessageState nowhere = in_containers({});
  if (auto st = outbox::apply_state(tx, draft->message_id, nowhere, touched); !st) return std::unexpected(st.error());
  auto token = outbox::new_token(tx.conn);
  if (!token) return std::unexpected(token.error());
  if (auto st = outbox::insert_mutation(tx, *token, draft->account_id, "draft_delete", {{draft->message_id, nowhere}},
                                        MessageStateMap{{draft->message_id, in_containers({drafts_folder->id})}},
                                        tx.now + kDiscardDelayMs);
      !st) {
    return std::unexpected(st.error());
  }
  if (auto st = tx.conn.execute("UPDATE draft SET state = 'discarded' WHERE id = ?1", draft_id); !st) {
    return std::unexpected(st.error());
  }
  touched.insert(draft->thread_id);
  for (std::int64_t t : touched) {
    if (auto st = aggregate::refresh_thread(tx, t); !st) return std::unexpected(st.error());
  }
  return *token;
}

Status finish_send(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id,
                   const std::optional<std::string>& provider_message_id) {
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  if (auto st = contacts::record_participants(tx, draft->message_id, mail_addresses(draft->to),
                                              mail_addresses(draft->cc), mail_addresses(draft->bcc), {}, tx.now);
      !st) {
    return st;
  }
  std::set<std::int64_t> touched{draft->thread_id};
  if (provider_message_id) {
    if (auto st = adopt_provider_message(tx, *draft, *provider_message_id, touched); !st) return st;
    if (auto st = outbox::mark_acked(tx, mutation_id); !st) return st;
    if (auto st = tx.conn.execute("UPDATE message SET is_draft = 0, body_state = ?2 WHERE id = ?1", draft->message_id,
                                  kBodyToFetch);
        !st) {
      return st;
    }
    if (auto st = tx.conn.execute("DELETE FROM draft_attachment WHERE draft_id = ?1", draft_id); !st) return st;
    if (auto st = tx.conn.execute("DELETE FROM draft WHERE id = ?1", draft_id); !st) return st;
  } else {
    if (auto st = tx.conn.execute("DELETE FROM pending_mutation WHERE id = ?1", mutation_id); !st) return st;
    tx.outbox_changed = true;
    if (auto st = delete_message(tx, draft->message_id); !st) return st;
  }
  for (std::int64_t t : touched) {
    if (auto st = aggregate::refresh_thread(tx, t); !st) return st;
  }
  return {};
}

Result<UnknownSend> settle_unknown_send(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id,
                                       const std::optional<std::string>& message_id,
                                       const std::optional<std::string>& give_up) {
  if (message_id) {
    if (auto st = note_copy_message_id(tx, draft_id, *message_id); !st) return std::unexpected(st.error());
  }
  auto copy = queries::sent_copy(tx.conn, draft_id);
  if (!copy) return std::unexpected(copy.error());
  if (*copy) {
    if (auto st = finish_send(tx, mutation_id, draft_id, *copy); !st) return std::unexpected(st.error());
    return UnknownSend::sent;
  }
  if (!give_up) return UnknownSend::open;
  if (auto st = send_failed(tx, mutation_id, draft_id, *give_up); !st) return std::unexpected(st.error());
  return UnknownSend::failed;
}

Status settle_found_sends(WriteTx& tx, std::int64_t account_id) {
  auto found = queries::found_sends(tx.conn, account_id);
  if (!found) return std::unexpected(found.error());
  for (const FoundSend& send : *found) {
    std::optional<std::string> sent_as;
    if (send.own) sent_as = send.copy_remote_id;
    if (auto st = finish_send(tx, send.entry_id, send.draft_id, sent_as); !st) return st;
  }
  return {};
}

}  // namespace velmorant::drafts
