/*
 * Sends drafts to the trash by one of two routes. A message tied to a draft row that is still
 * "editing" or "failed" goes through drafts::discard_draft, and one without a draft row is moved
 * out of the drafts folder with enqueue_change. trash_drafts does this for whole threads and joins
 * the resulting tokens into one, while discard_draft_message handles a single message.
 */
#include "velmorant/store/changes/thread_commands.hpp"

#include <algorithm>
#include <utility>

#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/changes/undo.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/drafts/draft_send.hpp"

namespace velmorant::outbox {

// The count returned is that of all messages listed in the drafts folder, not just of those
// discarded through a draft row.
Result<TrashedDrafts> trash_drafts(WriteTx& tx, const std::vector<std::int64_t>& thread_ids, std::int64_t drafts_folder) {
  constexpr std::string_view kListed =
      "SELECT m.id, d.id, d.state FROM message m\n"
      "  JOIN message_container mc ON mc.message_id = m.id AND mc.container_id = ?2\n"
      "  LEFT JOIN draft d ON d.message_id = m.id\n"
      " WHERE m.thread_id = ?1 ORDER BY m.id";
  // A thread given twice is listed once: its drafts can be discarded only once.
  std::vector<std::int64_t> threads;
  for (std::int64_t thread : thread_ids) {
    if (std::find(threads.begin(), threads.end(), thread) == threads.end()) threads.push_back(thread);
  }
  std::int64_t listed = 0;
  // Filled completely before the first discard, so the listing query isn't being stepped while
  // drafts change.
  std::vector<std::int64_t> editable;
  {
    auto st = tx.conn.prepare(kListed);
    if (!st) return std::unexpected(st.error());
    for (std::int64_t thread : threads) {
      st->reset();
      st->bind_all(thread, drafts_folder);
      while (true) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        ++listed;
        // No draft row belongs to this message; it is counted, and so leads to the folder move
        // below.
        if (st->is_null(1)) continue;
        const std::string state = st->text(2);
        if (state == "editing" || state == "failed") editable.push_back(st->int64(1));
      }
    }
  }
  if (listed == 0) return not_found();
  std::vector<std::string> tokens;
  for (std::int64_t draft : editable) {
    auto token = drafts::discard_draft(tx, draft);
    if (!token) return std::unexpected(token.error());
    tokens.push_back(std::move(*token));
  }
  // True when some listed message was not discarded above. With three listed and one editable the
  // move runs; with two and two it is skipped.
  if (static_cast<std::int64_t>(editable.size()) < listed) {
    auto moved = enqueue_change(tx, threads, {},
                                ThreadChange{ThreadChange::Move{Destination{Destination::Role{ContainerRole::trash}}}},
                                drafts_folder);
    if (!moved) return std::unexpected(moved.error());
    tokens.push_back(std::move(*moved));
  }
  // Each discard and the move gave a token of its own; grouping them leaves the caller a single
  // one.
  auto token = group_tokens(tx.conn, tx.now, tokens);
  if (!token) return std::unexpected(token.error());
  return TrashedDrafts{std::move(*token), listed};
}

// The message must belong to the thread, be marked as a draft, sit in a drafts folder and not be
// in the trash. If one of these fails, the answer is an invalid argument error and nothing is
// changed.
Result<std::string> discard_draft_message(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id) {
  constexpr std::string_view kMessage =
      "SELECT m.account_id, d.id, d.state FROM message m LEFT JOIN draft d ON d.message_id = m.id\n"
      " WHERE m.id = ?1 AND m.thread_id = ?2 AND m.is_draft = 1\n"
      "   AND EXISTS (SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id\n"
      "                WHERE mc.message_id = m.id AND c.role = 'drafts')\n"
      "   AND NOT EXISTS (SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id\n"
      "                    WHERE mc.message_id = m.id AND c.role = 'trash')";
  constexpr std::string_view kOthers = "SELECT id FROM message WHERE thread_id = ?1 AND id != ?2 ORDER BY id";
  std::int64_t account = 0;
  std::optional<std::int64_t> draft;
  std::string state;
  {
    auto st = tx.conn.prepare(kMessage);
    if (!st) return std::unexpected(st.error());
    st->bind_all(message_id, thread_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::invalid_argument("that message isn't a draft in this conversation"));
    account = st->int64(0);
    draft = st->opt_int64(1);
    // Has a meaning only when the LEFT JOIN found a draft row, which is why it is read only inside
    // the check below.
    state = st->text(2);
  }
  if (draft) {
    // These are the same two states that trash_drafts treats as editable.
    if (state != "editing" && state != "failed") {
      return std::unexpected(CoreError::invalid_argument("this draft is being sent"));
    }
    return drafts::discard_draft(tx, *draft);
  }
  auto folder = containers::by_role(tx.conn, account, "drafts");
  if (!folder) return std::unexpected(folder.error());
  std::vector<std::int64_t> others;
  {
    auto st = tx.conn.prepare(kOthers);
    if (!st) return std::unexpected(st.error());
    st->bind_all(thread_id, message_id);
    auto ids = db::collect_ids(*st);
    if (!ids) return std::unexpected(ids.error());
    others = std::move(*ids);
  }
  // The change is addressed by thread, so the ids of the other messages go along to single out
  // this one. For message 21 in thread 7 with messages 20, 21 and 22, the call gets {7} and {20,
  // 22}.
  return enqueue_change(tx, {thread_id}, others,
                        ThreadChange{ThreadChange::Move{Destination{Destination::Role{ContainerRole::trash}}}}, folder->id);
}

}  // namespace velmorant::outbox
