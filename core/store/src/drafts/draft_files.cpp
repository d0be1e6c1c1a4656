/*
 * Changes the files and signatures of drafts and tidies drafts in bulk. File changes follow one
 * path: load the draft, refuse it unless it is editable, change its rows, then update the
 * attachment mark, raise rev, queue a save for now and refresh the thread. Signature changes go to
 * the account first and, if asked, to one open draft, whose save is delayed like that of a text
 * edit. The two bulk functions collect their ids before they write anything.
 */
#include "velmorant/store/drafts/draft_files.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "draft_rows.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/documents/draft_lists.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/threads/message_removal.hpp"
#include "velmorant/store/foundation/stored_names.hpp"

namespace velmorant {

namespace drafts {
namespace {

// The shared gate of the file changes: a missing draft and one in a state that can't be edited
// both come back as errors, before anything is written.
Result<DraftRecord> load_editable(db::Connection& conn, std::int64_t draft_id) {
  auto draft = load_draft(conn, draft_id);
  if (!draft) return draft;
  if (!is_editable(draft->state)) {
    return std::unexpected(CoreError::invalid_argument(std::string(kNotEditing)));
  }
  return draft;
}

// Loads the draft again after its files changed and runs the change.
Status reload_and_mark(WriteTx& tx, std::int64_t draft_id) {
  // The record loaded before the change still lists the old files, so judging by it would leave
  // the attachment mark on after the last file is removed.
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  return attachments_changed(tx, *draft, shows_attachments(*draft));
}

}  // namespace

// Files come from two places, those added here and those carried over from the source message. The
// carried_unlisted flag counts as well, so a draft can show attachments while both lists are
// empty.
bool shows_attachments(const DraftRecord& draft) {
  return !draft.attachments.empty() || !draft.carried.empty() || draft.carried_unlisted;
}

Result<std::int64_t> add_attachment(WriteTx& tx, std::int64_t draft_id, std::string_view sha256,
                                    std::string_view filename, std::optional<std::string_view> mime,
                                    std::uint64_t size) {
  constexpr std::string_view kInsert =
      "INSERT INTO draft_attachment(draft_id, sha256, filename, mime, size) VALUES (?1, ?2, ?3, ?4, ?5)";
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  auto draft = load_editable(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  // The column is a signed 64-bit integer, so a larger size is capped: 2^63 is stored as 2^63 - 1
  // instead of turning negative.
  const auto stored_size = static_cast<std::int64_t>(std::min(size, kLargest));
  if (auto st = tx.conn.execute(kInsert, draft_id, sha256, filename, mime, stored_size); !st) {
    return std::unexpected(st.error());
  }
  // Taken before attachments_changed, which may insert an outbox row and so replace the
  // connection's last row id.
  const std::int64_t id = tx.conn.last_insert_rowid();
  // One file was just added, so the answer is known to be true and the draft needn't be loaded
  // again.
  if (auto st = attachments_changed(tx, *draft, true); !st) return std::unexpected(st.error());
  return id;
}

Status remove_attachment(WriteTx& tx, std::int64_t attachment_id) {
  auto owner = tx.conn.query_int64("SELECT draft_id FROM draft_attachment WHERE id = ?1", attachment_id);
  if (!owner) return std::unexpected(owner.error());
  // An attachment that is already gone counts as removed: a repeated call succeeds and leaves rev
  // and the outbox alone.
  if (!*owner) return {};
  if (auto draft = load_editable(tx.conn, **owner); !draft) return std::unexpected(draft.error());
  if (auto st = tx.conn.execute("DELETE FROM draft_attachment WHERE id = ?1", attachment_id); !st) return st;
  return reload_and_mark(tx, **owner);
}

// Leaves a file of the source message out of this draft. The source's own attachment row isn't
// touched; the draft's dropped list gains an entry instead.
Status drop_carried_file(WriteTx& tx, std::int64_t draft_id, std::int64_t source_attachment_id) {
  auto draft = load_editable(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  const auto file = std::find_if(draft->carried.begin(), draft->carried.end(),
                                 [&](const CarriedAttachment& c) { return c.id == source_attachment_id; });
  if (file == draft->carried.end()) return {};
  // The dropped list identifies a file by its provider id, so a file without one can't be recorded
  // there.
  if (file->remote_id.empty()) {
    return std::unexpected(CoreError::invalid_argument("this file has no id on the provider yet"));
  }
  // The stored list is replaced as a whole, so the new entry is added to a copy of the earlier
  // ones.
  std::vector<OriginalFile> dropped = draft->dropped;
  dropped.push_back(OriginalFile{file->remote_id, file->filename, file->size});
  if (auto st = tx.conn.execute("UPDATE draft SET dropped_json = ?2 WHERE id = ?1", draft_id,
                                json::original_files_to_json(dropped));
      !st) {
    return st;
  }
  return reload_and_mark(tx, draft_id);
}

// Expects the draft's file rows to be changed already. It raises rev even if the attachment mark
// stays the same, as when one of two files is removed, because the content to be saved still
// differs.
Status attachments_changed(WriteTx& tx, const DraftRecord& draft, bool has_attachments) {
  if (auto st = tx.conn.execute("UPDATE message SET has_attachments = ?2 WHERE id = ?1", draft.message_id,
                                has_attachments);
      !st) {
    return st;
  }
  if (auto st = tx.conn.execute("UPDATE draft SET rev = rev + 1 WHERE id = ?1", draft.id); !st) return st;
  // Adding or removing a file is a single act, unlike typing, so the save isn't held back by the
  // edit delay.
  if (auto st = schedule_save(tx, draft.message_id, draft.account_id, tx.now); !st) return st;
  return aggregate::refresh_thread(tx, draft.thread_id);
}

// Returns how many drafts were found untouched; the first one that can't be closed ends the run
// with its error.
Result<std::int64_t> remove_untouched_drafts(WriteTx& tx) {
  constexpr std::string_view kUntouched = "SELECT id FROM draft WHERE state = 'editing' AND rev = 0 ORDER BY id";
  // The ids are copied out in an inner scope so that the reading statement is finished before the
  // loop deletes from the tables it reads.
  std::vector<std::int64_t> ids;
  {
    auto st = tx.conn.prepare(kUntouched);
    if (!st) return std::unexpected(st.error());
    auto found = db::collect_ids(*st);
    if (!found) return std::unexpected(found.error());
    ids = std::move(*found);
  }
  for (std::int64_t id : ids) {
    auto removed = close_untouched(tx, id);
    if (!removed) return std::unexpected(removed.error());
  }
  return static_cast<std::int64_t>(ids.size());
}

Result<std::int64_t> refresh_threads_of_drafts(WriteTx& tx) {
  // Drafts written here have a draft row; the provider's own drafts sit in a Drafts folder. This
  // runs at every opening: the drafts lead (CROSS JOIN keeps them first), as without statistics
  // SQLite would walk every message's thread index for the few that have a draft row.
  constexpr std::string_view kThreads =
      "SELECT m.thread_id FROM draft d CROSS JOIN message m ON m.id = d.message_id\n"
      "UNION\n"
      "SELECT m.thread_id FROM container c JOIN message_container mc ON mc.container_id = c.id\n"
      "  JOIN message m ON m.id = mc.message_id WHERE c.role = 'drafts' AND m.is_draft != 0\n"
      " ORDER BY 1";
  // The UNION drops duplicates, so a thread with both a local and a provider draft is listed,
  // refreshed and counted once.
  std::vector<std::int64_t> threads;
  {
    auto st = tx.conn.prepare(kThreads);
    if (!st) return std::unexpected(st.error());
    auto found = db::collect_ids(*st);
    if (!found) return std::unexpected(found.error());
    threads = std::move(*found);
  }
  for (std::int64_t thread : threads) {
    if (auto st = aggregate::refresh_thread(tx, thread); !st) return std::unexpected(st.error());
  }
  return static_cast<std::int64_t>(threads.size());
}

}  // namespace drafts

namespace accounts {

Status set_signature(WriteTx& tx, std::int64_t account_id, const ComposeDoc& signature,
                     std::optional<std::int64_t> open_draft_id) {
  // A blank signature is stored as NULL, here and in the draft. It still counts as an answer to
  // the offer, since signature_offered is set either way.
  std::optional<std::string> text;
  if (!signature.is_blank()) text = json::compose_doc_to_json(signature);
  if (auto st = tx.conn.execute("UPDATE account SET signature_json = ?2, signature_offered = 1 WHERE id = ?1",
                                account_id, text);
      !st) {
    return st;
  }
  // An unknown account is noticed by the update matching no row, and is reported before the change
  // set or a draft is touched.
  if (tx.conn.changes() == 0) return not_found();
  tx.changes.accounts.insert(account_id);
  if (!open_draft_id) return {};
  auto draft = drafts::load_draft(tx.conn, *open_draft_id);
  if (!draft) return std::unexpected(draft.error());
  // A draft of another account, or one no longer editable, is passed over without an error, and
  // the account's new signature stands.
  if (draft->account_id != account_id || !drafts::is_editable(draft->state)) return {};
  // The draft holds its own copy of the signature, so other open drafts keep the one they have.
  // Raising rev also means this draft no longer counts as untouched.
  if (auto st = tx.conn.execute("UPDATE draft SET signature_json = ?2, rev = rev + 1 WHERE id = ?1", draft->id, text);
      !st) {
    return st;
  }
  return drafts::schedule_save(tx, draft->message_id, account_id, tx.now + kDraftSaveDelayMs);
}

Status mark_signature_offered(WriteTx& tx, std::int64_t account_id) {
  if (auto st = tx.conn.execute("UPDATE account SET signature_offered = 1 WHERE id = ?1", account_id); !st) return st;
  // An unknown account is no error here; it just isn't reported as changed.
  if (tx.conn.changes() > 0) tx.changes.accounts.insert(account_id);
  return {};
}

}  // namespace accounts
}  // namespace velmorant
