/*
 * Stores edits of a draft and keeps one waiting save per draft message in the outbox. An edit is
 * written to the draft, message and message_text rows together, then a save is queued or
 * postponed, and the thread's aggregate is refreshed last so that it sees the new rows. When a
 * save has gone through, its result is recorded and its outbox entry removed. The draft's rev
 * counter ties these steps together: it rises with each stored edit, is compared with what was
 * saved, and at 0 marks a draft nobody has touched.
 */
#include "velmorant/store/drafts/draft_edit.hpp"

#include <fmt/format.h>

#include <set>

#include "velmorant/store/content/mail_text.hpp"
#include "draft_rows.hpp"
#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/drafts/draft_work.hpp"
#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/threads/message_removal.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/foundation/stored_names.hpp"

namespace velmorant::drafts {
namespace {

// The words of the body joined by single spaces, cut to its first 200 characters.
std::string snippet_of(std::string_view body) {
  // 200 characters take at most 800 bytes: later words cannot reach the snippet.
  constexpr std::size_t kEnoughBytes = kDraftSnippetChars * 4;
  std::string joined;
  for (std::string_view word : mail_text::split_words(body)) {
    // Tested before a word is added, so the text may run past the limit by one word; the exact cut
    // is made below.
    if (joined.size() > kEnoughBytes) break;
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::size_t end = 0;
  // Steps over whole decoded characters, so the cut never splits a multi-byte one: after 200
  // two-byte characters, end is 400.
  for (std::size_t n = 0; n < kDraftSnippetChars && end < joined.size(); ++n) end += utf8::decode(joined, end).len;
  joined.resize(end);
  return joined;
}

}  // namespace

// Reads just the keys, state and rev; the recipients, document and file lists of the returned
// record stay at their defaults, so it must not be used where those matter.
Result<DraftRecord> load_draft_head(db::Connection& conn, std::int64_t draft_id) {
  constexpr std::string_view kHead =
      "SELECT d.account_id, d.message_id, m.thread_id, d.state, d.rev FROM draft d JOIN message m ON m.id = d.message_id\n"
      " WHERE d.id = ?1";
  auto st = conn.prepare(kHead);
  if (!st) return std::unexpected(st.error());
  st->bind(1, draft_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return not_found();
  DraftRecord d;
  d.id = draft_id;
  auto account = st->get_int64(0);
  if (!account) return std::unexpected(account.error());
  auto message = st->get_int64(1);
  if (!message) return std::unexpected(message.error());
  auto thread = st->get_int64(2);
  if (!thread) return std::unexpected(thread.error());
  auto state = st->get_text(3);
  if (!state) return std::unexpected(state.error());
  auto rev = st->get_int64(4);
  if (!rev) return std::unexpected(rev.error());
  d.account_id = *account;
  d.message_id = *message;
  d.thread_id = *thread;
  d.state = state_from_name(*state);
  d.rev = *rev;
  return d;
}

// Blocks that aren't text are skipped without leaving an empty line: text "A", a non-text block
// and text "B" give "A\nB". An empty text block still counts as a line.
std::string body_text(const ComposeDoc& doc) {
  std::string out;
  bool first = true;
  for (const DocBlock& block : doc.blocks) {
    const auto* text = std::get_if<TextBlock>(&block);
    if (text == nullptr) continue;
    if (!first) out += '\n';
    first = false;
    out += text->plain_text();
  }
  return out;
}

// Doesn't check the draft's state; the caller must have done so. The rev is raised in SQL rather
// than from the loaded record, and the error of an earlier attempt is cleared.
Status store_edit(db::Connection& conn, std::int64_t now, const DraftRecord& draft, const ComposeEdit& edit,
                  std::string_view state) {
  constexpr std::string_view kDraft =
      "UPDATE draft SET to_json = ?2, cc_json = ?3, bcc_json = ?4, doc_json = ?5, subject = ?6, include_quote = ?7,\n"
      "                 include_signature = ?8, rev = rev + 1, state = ?9, last_error = NULL\n"
      " WHERE id = ?1";
  constexpr std::string_view kMessage = "UPDATE message SET subject = ?2, snippet = ?3, date = ?4 WHERE id = ?1";
  constexpr std::string_view kText = "UPDATE message_text SET subject = ?2, to_ = ?3, body = ?4 WHERE id = ?1";
  const std::string subject = mail_text::well_formed(edit.subject);
  const std::string body = mail_text::well_formed(body_text(edit.doc));
  const std::string snippet = snippet_of(body);
  // The text for To is made first and handed to the call for Cc, so both end up in one string. Bcc
  // is left out of message_text and kept in the draft row alone.
  const std::string recipients = mail_text::address_list_text(mail_addresses(edit.cc),
                                                              mail_text::address_list_text(mail_addresses(edit.to)));
  if (auto st = conn.execute(kDraft, draft.id, json::addresses_to_json(edit.to), json::addresses_to_json(edit.cc),
                             json::addresses_to_json(edit.bcc), json::compose_doc_to_json(edit.doc), subject,
                             edit.include_quote, edit.include_signature, state);
      !st) {
    return st;
  }
  if (auto st = conn.execute(kMessage, draft.message_id, subject, snippet, now); !st) return st;
  return conn.execute(kText, draft.message_id, subject, recipients, body);
}

Status save_edit(WriteTx& tx, std::int64_t draft_id, const ComposeEdit& edit) {
  // Only the draft's keys and state matter here: the edit replaces every document column, so
  // they are not read (an edit is stored many times a minute).
  auto draft = load_draft_head(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  if (!is_editable(draft->state)) {
    return std::unexpected(CoreError::invalid_argument(std::string(kNotEditing)));
  }
  if (auto st = store_edit(tx.conn, tx.now, *draft, edit, "editing"); !st) return st;
  // Each edit pushes the waiting save back to a full delay after the latest edit, so a burst of
  // typing leads to one save rather than one for each edit.
  if (auto st = schedule_save(tx, draft->message_id, draft->account_id, tx.now + kDraftSaveDelayMs); !st) return st;
  return aggregate::refresh_thread(tx, draft->thread_id);
}

// Moves the queued save of this message to the given time, or queues a new one if there is none.
// The time may also be earlier than before: a file change passes the present moment and so brings
// a delayed save forward.
Status schedule_save(WriteTx& tx, std::int64_t message_id, std::int64_t account_id, std::int64_t not_before) {
  constexpr std::string_view kMove =
      "UPDATE pending_mutation SET not_before = ?2, next_attempt_at = NULL\n"
      " WHERE kind = 'draft_save' AND state = 'queued' AND targets = ?1";
  tx.outbox_changed = true;
  // The targets are matched as text, so message 42 is looked up as "[42]". A save that has left
  // the queued state isn't matched; the edit then gets an entry of its own. Clearing
  // next_attempt_at drops a retry wait set earlier.
  if (auto st = tx.conn.execute(kMove, fmt::format("[{}]", message_id), not_before); !st) return st;
  // Must directly follow the update, as the count belongs to the last statement run on the
  // connection.
  if (tx.conn.changes() > 0) return {};
  auto token = outbox::new_token(tx.conn);
  if (!token) return std::unexpected(token.error());
  const MessageStateMap args{{message_id, MessageState{MessageState::Draft{}}}};
  return outbox::insert_mutation(tx, *token, account_id, "draft_save", args, std::nullopt, not_before);
}

// Returns true if the draft was removed and false if it was kept; a draft that can't be loaded is
// an error.
Result<bool> close_untouched(WriteTx& tx, std::int64_t draft_id) {
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  // Any stored edit or file change raises rev above 0, so a draft that was edited and then emptied
  // again is kept.
  if (draft->state != ComposeState::Editing || draft->rev != 0) return false;
  if (auto st = delete_message(tx, draft->message_id); !st) return std::unexpected(st.error());
  if (auto st = aggregate::refresh_thread(tx, draft->thread_id); !st) return std::unexpected(st.error());
  return true;
}

Status record_saved(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id, std::int64_t rev,
                    const SavedDraft& saved) {
  // The max keeps synced_rev from going backwards: with 5 stored, a result for rev 3 leaves it at
  // 5. A draft edited during the save keeps a rev above synced_rev.
  constexpr std::string_view kDraft =
      "UPDATE draft SET synced_rev = max(synced_rev, ?2), provider_draft_id = ?3, provider_version = ?4\n"
      " WHERE id = ?1";
  constexpr std::string_view kDelete = "DELETE FROM pending_mutation WHERE id = ?1";
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  // The draft's own thread is put in first so that it is refreshed even if adopting the provider's
  // message adds no other; the set refreshes each thread once.
  std::set<std::int64_t> touched{draft->thread_id};
  if (auto st = adopt_provider_message(tx, *draft, saved.message_id, touched); !st) return st;
  if (auto st = tx.conn.execute(kDraft, draft_id, rev, saved.draft_id, saved.version); !st) return st;
  if (auto st = keep_provider_state(tx.conn, draft_id, saved.state); !st) return st;
  // The entry goes only after the provider's ids and state are stored, so a failure in those steps
  // returns with it still in place.
  if (auto st = tx.conn.execute(kDelete, mutation_id); !st) return st;
  tx.outbox_changed = true;
  for (std::int64_t t : touched) {
    if (auto st = aggregate::refresh_thread(tx, t); !st) return st;
  }
  return {};
}

}  // namespace velmorant::drafts
