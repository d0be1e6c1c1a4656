#include "velmorant/store/sync/folder_changes.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "velmorant/text/json_escape.hpp"
#include "velmorant/store/sync/local_change.hpp"
#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/sync/applied_flags.hpp"
#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/threads/message_removal.hpp"
#include "velmorant/store/sync/outbox_reconcile.hpp"
#include "velmorant/store/sync/provider_state.hpp"
#include "velmorant/store/content/text_index.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {
namespace {

// Text from outside is made well-formed exactly as the insert stores it, so that an unchanged
// report compares equal to what is stored.
using mail_text::address_list_text;
using mail_text::address_text;
using mail_text::well_formed;

// Flag 1 is flagged; none and complete both count as not flagged.
FlagChange flags_of(const RemoteMessage& m) {
  FlagChange f;
  f.remote_id = m.remote_id;
  f.containers = m.containers;
  f.labels = m.labels;
  f.read = m.read;
  f.flagged = m.flag_state == kFlagFlagged;
  f.focused = m.focused;
  return f;
}

struct Page {
  WriteTx& tx;
  const FolderChanges& changes;
  bool multi = false;
  ThreadHint hint = ThreadHint::None;
  std::set<std::int64_t> refresh;
  std::map<std::int64_t, SyncedState> touched;
  // What queued local changes hold, left for them to lay back after the page.
  std::map<std::int64_t, messages::HeldState> held;
  // The account's Drafts folder (0 without one), once looked up.
  std::optional<std::int64_t> drafts_folder;

  messages::HeldState held_of(std::int64_t id) const {
    auto found = held.find(id);
    return found == held.end() ? messages::HeldState{} : found->second;
  }
};

using StoredIds = std::map<std::string, std::int64_t, std::less<>>;

// The stored messages among a page's, by remote id, read in one statement (the ids as a JSON array)
// instead of one lookup a message: nothing when the page holds one message, or an id that is not
// plain printable ASCII (those are looked up one by one, compared byte for byte).
Result<std::optional<StoredIds>> stored_ids(db::Connection& conn, std::int64_t account,
                                            const std::vector<RemoteMessage>& messages) {
  constexpr std::string_view kStored =
      "SELECT m.remote_id, m.id FROM json_each(?2) AS j CROSS JOIN message AS m\n"
      " WHERE m.account_id = ?1 AND m.remote_id = j.value";
  if (messages.size() < 2) return std::optional<StoredIds>{};
  std::string array = "[";
  for (const RemoteMessage& m : messages) {
    for (const char c : m.remote_id) {
      if (c < 0x20 || c > 0x7e) return std::optional<StoredIds>{};
    }
    if (array.size() > 1) array += ',';
    json::write_escaped_str(m.remote_id, array);
  }
  array += ']';
  auto st = conn.prepare(kStored);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account).bind(2, array);
  StoredIds out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto remote = st->get_text(0);
    if (!remote) return std::unexpected(remote.error());
    auto id = st->get_int64(1);
    if (!id) return std::unexpected(id.error());
    out.emplace(std::move(*remote), *id);
  }
  return std::optional<StoredIds>(std::move(out));
}

Status update_known(Page& page, std::int64_t id, const RemoteMessage& m) {
  constexpr std::string_view kRead = "SELECT thread_id, body_state > 0 FROM message WHERE id = ?1";
  // Written only when something differs; a snippet made from a stored HTML body stays, and the
  // body state only rises here.
  constexpr std::string_view kUpdate =
      "UPDATE message SET date = ?2, sender = ?3, subject = ?4,\n"
      "       snippet = CASE WHEN body_state >= 2 THEN snippet ELSE ?5 END,\n"
      "       is_draft = ?6, has_attachments = ?7, body_state = max(body_state, ?8)\n"
      " WHERE id = ?1 AND (date IS NOT ?2 OR sender IS NOT ?3 OR subject IS NOT ?4 OR is_draft IS NOT ?6\n"
      "       OR has_attachments IS NOT ?7 OR (body_state < 2 AND snippet IS NOT ?5) OR body_state < ?8)";
  constexpr std::string_view kProviderThread =
      "SELECT account_id, provider_thread_id IS NOT NULL FROM message WHERE id = ?1";
  constexpr std::string_view kStoreProviderThread = "UPDATE message SET provider_thread_id = ?2 WHERE id = ?1";

  WriteTx& tx = page.tx;
  db::Connection& conn = tx.conn;
  std::int64_t thread = 0;
  bool had_body = false;
  {
    auto st = conn.prepare(kRead);
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return store_error("Query returned no rows");
    auto t = st->get_int64(0);
    auto b = st->get_bool(1);
    if (!t) return std::unexpected(t.error());
    if (!b) return std::unexpected(b.error());
    thread = *t;
    had_body = *b;
  }

  const std::string subject = well_formed(m.subject);
  const std::string snippet = well_formed(m.snippet);
  std::optional<std::string> sender;
  if (m.sender) sender = well_formed(m.sender->shown_name());
  if (auto ran = conn.execute(kUpdate, id, m.date, sender, subject, snippet, m.draft, m.has_attachments,
                              std::int64_t{m.text_body ? 1 : 0});
      !ran) {
    return ran;
  }
  if (conn.changes() > 0) page.refresh.insert(thread);

  if (m.provider_thread_id) {
    std::int64_t account = 0;
    bool has_one = false;
    {
      auto st = conn.prepare(kProviderThread);
      if (!st) return std::unexpected(st.error());
      st->bind(1, id);
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return store_error("Query returned no rows");
      auto a = st->get_int64(0);
      auto h = st->get_bool(1);
      if (!a) return std::unexpected(a.error());
      if (!h) return std::unexpected(h.error());
      account = *a;
      has_one = *h;
    }
    // A stored provider thread id is never replaced.
    if (!has_one) {
      auto hint = accounts::thread_hint(conn, account);
      if (!hint) return std::unexpected(hint.error());
      if (*hint == ThreadHint::Reliable) {
        auto threads = threading::set_provider_thread_id(conn, account, id, *m.provider_thread_id);
        if (!threads) return std::unexpected(threads.error());
        page.refresh.insert(threads->begin(), threads->end());
      } else if (auto ran = conn.execute(kStoreProviderThread, id, *m.provider_thread_id); !ran) {
        return ran;
      }
    }
  }

  messages::AddressTexts texts = messages::text_addresses(m);
  // With headers, the To text is the one the headers give (To and Cc), so that the two writes
  // agree and an unchanged report rewrites nothing.
  if (m.headers) texts.to = address_list_text(m.headers->cc, address_list_text(m.headers->to));
  std::optional<std::string> body;
  if (m.text_body) {
    body = well_formed(*m.text_body);
  } else if (!had_body) {
    body = snippet;
  }
  auto text_written = text_index::update_row(tx, id, [&](MessageTextRow& row) {
    row.subject = subject;
    row.from = texts.from;
    row.to = texts.to;
    if (body) row.body = body;
  });
  if (!text_written) return std::unexpected(text_written.error());

  if (m.headers) {
    if (auto ok = messages::apply_headers(tx, page.changes.account, id, *m.headers); !ok) return ok;
  }
  auto flags =
      messages::apply_flags(tx, page.changes.account, page.multi, id, flags_of(m), page.refresh, page.held_of(id));
  if (!flags) return std::unexpected(flags.error());
  page.touched[id] = std::move(*flags);
  return {};
}

// Where folders are labels, a message whose state alone is reported is a draft exactly while it
// carries the Drafts label: a draft the provider sent is a draft no more. That is the provider's
// word even while a local change holds the message's folders, as none holds this.
Status follow_drafts_label(Page& page, std::int64_t id, const std::set<std::int64_t>& containers) {
  constexpr std::string_view kDraftsFolder = "SELECT id FROM container WHERE account_id = ?1 AND role = 'drafts'";
  constexpr std::string_view kSetDraft = "UPDATE message SET is_draft = ?2 WHERE id = ?1 AND is_draft IS NOT ?2";
  if (!page.drafts_folder) {
    auto drafts = page.tx.conn.query_int64(kDraftsFolder, page.changes.account);
    if (!drafts) return std::unexpected(drafts.error());
    page.drafts_folder = drafts->value_or(0);
  }
  const bool draft = *page.drafts_folder != 0 && containers.contains(*page.drafts_folder);
  return page.tx.conn.execute(kSetDraft, id, draft);
}

Status remove_one(Page& page, std::int64_t id) {
  constexpr std::string_view kDraftBusy =
      "SELECT EXISTS (SELECT 1 FROM draft WHERE message_id = ?1 AND state IN ('held', 'sending'))\n"
      "    OR (EXISTS (SELECT 1 FROM draft WHERE message_id = ?1)\n"
      "        AND EXISTS (SELECT 1 FROM pending_mutation p, json_each(p.targets) t\n"
      "                     WHERE p.state = 'inflight' AND t.value = ?1))";
  constexpr std::string_view kDetachDraft =
      "UPDATE draft SET synced_rev = 0, provider_draft_id = NULL, provider_version = NULL, provider_state = NULL\n"
      " WHERE message_id = ?1 AND (rev > synced_rev OR state = 'failed')";
  constexpr std::string_view kMakeLocal =
      "UPDATE message SET remote_id = 'local:' || (SELECT client_uuid FROM draft WHERE message_id = ?1)\n"
      " WHERE id = ?1";
  constexpr std::string_view kThreadOf = "SELECT thread_id FROM message WHERE id = ?1";

  db::Connection& conn = page.tx.conn;
  auto busy = conn.query_int64(kDraftBusy, id);
  if (!busy) return std::unexpected(busy.error());
  if (busy->value_or(0) != 0) return {};

  auto thread = conn.query_int64(kThreadOf, id);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) return {};

  // A draft with edits the provider never got stays, as a local draft again.
  if (auto ran = conn.execute(kDetachDraft, id); !ran) return ran;
  if (conn.changes() > 0) {
    if (auto ran = conn.execute(kMakeLocal, id); !ran) return ran;
    page.refresh.insert(**thread);
    return {};
  }
  // A change the provider does not have yet keeps the message, even when the caller did not
  // filter it out first.
  auto named = local_change::named_by_outbox(conn, id);
  if (!named) return std::unexpected(named.error());
  if (*named) return {};

  if (auto ok = delete_message(page.tx, id); !ok) return ok;
  page.refresh.insert(**thread);
  return {};
}

}  // namespace

namespace messages {

AddressTexts text_addresses(const RemoteMessage& message) {
  AddressTexts out;
  if (message.sender) out.from = address_text(*message.sender);
  out.to = address_list_text(message.recipients);
  return out;
}

}  // namespace messages

namespace apply {

Status apply_folder_changes(WriteTx& tx, const FolderChanges& changes) {
  constexpr std::string_view kStaleBody =
      "UPDATE message SET body_state = 0 WHERE account_id = ?1 AND remote_id = ?2 AND body_state != 0";
  constexpr std::string_view kMarkSeen =
      "INSERT OR IGNORE INTO sync_seen(account_id, scope, message_id) VALUES (?1, ?2, ?3)";
  constexpr std::string_view kSaveCursor =
      "INSERT INTO sync_cursor(account_id, scope, cursor, synced_at) VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(account_id, scope) DO UPDATE SET cursor = excluded.cursor, synced_at = excluded.synced_at";

  db::Connection& conn = tx.conn;
  // Threading reads thread rows (the subject window): refreshes left waiting by earlier steps of
  // the job are done first.
  if (auto ok = aggregate::flush_refreshes(tx); !ok) return ok;
  Page page{tx, changes, false, ThreadHint::None, {}, {}, {}, {}};
  {
    auto held = outbox::held_states(tx);
    if (!held) return std::unexpected(held.error());
    page.held = std::move(*held);
    auto multi = accounts::membership(conn, changes.account);
    if (!multi) return std::unexpected(multi.error());
    auto hint = accounts::thread_hint(conn, changes.account);
    if (!hint) return std::unexpected(hint.error());
    page.multi = *multi;
    page.hint = *hint;
  }

  // Nothing in the loop below deletes a message or changes a remote id, so what is stored stays
  // known once the messages it inserts are added.
  auto known = stored_ids(conn, changes.account, changes.messages);
  if (!known) return std::unexpected(known.error());
  for (const RemoteMessage& m : changes.messages) {
    std::optional<std::int64_t> found;
    if (*known) {
      if (auto at = (*known)->find(m.remote_id); at != (*known)->end()) found = at->second;
    } else {
      auto one = messages::find_by_remote_id(conn, changes.account, m.remote_id);
      if (!one) return std::unexpected(one.error());
      found = *one;
    }
    if (!found) {
      auto inserted = threading::insert_message(tx, changes.account, page.multi, page.hint, m, page.refresh);
      if (!inserted) return std::unexpected(inserted.error());
      if (*known) (*known)->emplace(m.remote_id, inserted->message_id);
      // The insert has recorded the sender and applied the headers.
      page.touched[inserted->message_id] = std::move(inserted->flags);
      continue;
    }
    if (changes.insert_only) continue;
    if (auto ok = update_known(page, *found, m); !ok) return ok;
  }

  if (!changes.insert_only) {
    for (const FlagChange& f : changes.flag_changes) {
      auto found = messages::find_by_remote_id(conn, changes.account, f.remote_id);
      if (!found) return std::unexpected(found.error());
      if (!*found) continue;
      auto flags = messages::apply_flags(tx, changes.account, page.multi, **found, f, page.refresh, page.held_of(**found));
      if (!flags) return std::unexpected(flags.error());
      if (page.multi && flags->containers) {
        if (auto ok = follow_drafts_label(page, **found, *flags->containers); !ok) return ok;
      }
      page.touched[**found] = std::move(*flags);
    }
  }

  for (const std::string& remote_id : changes.removed) {
    auto found = messages::find_by_remote_id(conn, changes.account, remote_id);
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;
    if (auto ok = remove_one(page, **found); !ok) return ok;
  }

  for (const std::string& remote_id : changes.stale_bodies) {
    if (auto ran = conn.execute(kStaleBody, changes.account, remote_id); !ran) return ran;
  }

  if (changes.resync_scope) {
    for (const auto& [id, state] : page.touched) {
      if (auto ran = conn.execute(kMarkSeen, changes.account, *changes.resync_scope, id); !ran) return ran;
    }
  }

  // Local intent wins: what the user changed and the provider does not have yet shows again.
  std::set<std::int64_t> touched_ids;
  for (const auto& [id, state] : page.touched) touched_ids.insert(id);
  if (auto ok = outbox::reapply_pending(tx, touched_ids, page.refresh); !ok) return ok;
  if (auto ok = outbox::settle_acked(tx, page.touched); !ok) return ok;
  // A send given up unconfirmed whose copy the page brought is known to have gone out.
  if (auto ok = drafts::settle_found_sends(tx, changes.account); !ok) return ok;

  for (std::int64_t thread : page.refresh) {
    if (auto ok = aggregate::refresh_later(tx, thread); !ok) return ok;
  }

  if (changes.cursor) {
    if (auto ran = conn.execute(kSaveCursor, changes.account, changes.cursor->scope, changes.cursor->cursor, tx.now);
        !ran) {
      return ran;
    }
  }
  return {};
}

Result<std::vector<std::string>> has_local_changes(WriteTx& tx, std::int64_t account_id,
                                                   std::vector<std::string> remote_ids) {
  std::vector<std::string> kept;
  kept.reserve(remote_ids.size());
  for (std::string& remote_id : remote_ids) {
    auto found = messages::find_by_remote_id(tx.conn, account_id, remote_id);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      auto local = local_change::message_has_local_change(tx.conn, **found);
      if (!local) return std::unexpected(local.error());
      if (*local) continue;
    }
    kept.push_back(std::move(remote_id));
  }
  return kept;
}

Result<std::optional<std::int64_t>> apply_headers_by_remote_id(WriteTx& tx, std::int64_t account_id,
                                                               std::string_view remote_id,
                                                               const MessageHeaders& headers) {
  auto found = messages::find_by_remote_id(tx.conn, account_id, remote_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::int64_t>{};
  if (auto ok = messages::apply_headers(tx, account_id, **found, headers); !ok) return std::unexpected(ok.error());
  return *found;
}

}  // namespace apply
}  // namespace velmorant
