#include "velmorant/store/changes/thread_commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <set>
#include <utility>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/changes/split_moves.hpp"
#include "velmorant/store/changes/undo.hpp"
#include "velmorant/store/documents/json_writer.hpp"
#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {
namespace {

constexpr std::string_view kNeedsThread = "the command needs at least one thread";
constexpr std::string_view kNotInto = "mail can't be moved into that folder";
constexpr std::string_view kDraftStays = "a draft stays in Drafts until it is sent or discarded";

std::unexpected<CoreError> invalid(std::string_view text) {
  return std::unexpected(CoreError::invalid_argument(std::string(text)));
}

// The source folder of a move from the folder the threads are shown in: Sent limits the move to
// the messages in Sent; Drafts refuses.
Result<std::optional<std::int64_t>> source_of(db::Connection& conn, std::optional<std::int64_t> shown_folder) {
  if (!shown_folder) return std::optional<std::int64_t>{};
  auto role = containers::role_of(conn, Destination{Destination::Folder{*shown_folder}});
  if (!role) return std::unexpected(role.error());
  if (*role == ContainerRole::drafts) return invalid(kDraftStays);
  if (*role == ContainerRole::sent) return shown_folder;
  return std::optional<std::int64_t>{};
}

struct SplitCommand {
  std::string_view name;
  Triage split;
  bool always;
};
constexpr std::array<SplitCommand, 8> kSplitCommands{{
    {"moveToAct", Triage::act, false},
    {"moveToDecide", Triage::decide, false},
    {"moveToRead", Triage::read, false},
    {"moveToDiscard", Triage::discard, false},
    {"alwaysAct", Triage::act, true},
    {"alwaysDecide", Triage::decide, true},
    {"alwaysRead", Triage::read, true},
    {"alwaysDiscard", Triage::discard, true},
}};

std::string_view split_title(Triage split) {
  switch (split) {
    case Triage::act: return "Act";
    case Triage::decide: return "Decide";
    case Triage::read: return "Read";
    case Triage::discard: return "Discard";
    case Triage::unsure: return "Unsure";
  }
  return "Unsure";
}

Result<CommandOutcome> toggle(WriteTx& tx, const std::vector<std::int64_t>& thread_ids, std::string_view sql,
                              bool flag, std::string_view on, std::string_view off) {
  auto any = threads::any_matches(tx.conn, thread_ids, sql);
  if (!any) return std::unexpected(any.error());
  ThreadChange change = flag ? ThreadChange{ThreadChange::SetFlag{*any}} : ThreadChange{ThreadChange::SetRead{*any}};
  auto token = outbox::change_threads(tx, thread_ids, change);
  if (!token) return std::unexpected(token.error());
  return CommandOutcome{std::move(*token), outcome::count_text(thread_ids.size(), *any ? on : off)};
}

}  // namespace

namespace outbox {

Result<CommandOutcome> move_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                    const Destination& destination, std::optional<std::int64_t> shown_folder,
                                    std::optional<std::int64_t> shown_label) {
  constexpr std::string_view kStamp = "UPDATE container SET last_moved_at = ?2 WHERE id = ?1";
  if (thread_ids.empty()) return invalid(kNeedsThread);
  if (const auto* role = std::get_if<Destination::Role>(&destination.value)) {
    if (role->role == ContainerRole::sent || role->role == ContainerRole::drafts ||
        role->role == ContainerRole::snoozed) {
      return invalid(kNotInto);
    }
  }
  if (const auto* label = std::get_if<Destination::Label>(&destination.value)) {
    return move_threads_to_label(tx, thread_ids, label->id, shown_folder, shown_label);
  }
  auto source = source_of(tx.conn, shown_folder);
  if (!source) return std::unexpected(source.error());
  auto token = enqueue_change(tx, thread_ids, {}, ThreadChange{ThreadChange::Move{destination}}, *source);
  if (!token) return std::unexpected(token.error());
  const std::size_t n = thread_ids.size();
  if (const auto* role = std::get_if<Destination::Role>(&destination.value)) {
    return CommandOutcome{std::move(*token), outcome::role_text(role->role, n)};
  }
  const std::int64_t folder = std::get<Destination::Folder>(destination.value).id;
  auto found = lookups::container_role_and_name(tx.conn, folder);
  if (!found) return std::unexpected(found.error());
  if (!*found) return store_error("query returned no rows");
  const std::optional<ContainerRole> role = (*found)->role ? role_from_name(*(*found)->role) : std::nullopt;
  if (role) return CommandOutcome{std::move(*token), outcome::role_text(*role, n)};
  if (auto ok = tx.conn.execute(kStamp, folder, tx.now); !ok) return std::unexpected(ok.error());
  tx.container_changed(folder);
  const std::string& name = (*found)->name;
  return CommandOutcome{std::move(*token),
                        n == 1 ? fmt::format("Moved to {}", name) : fmt::format("Moved {} threads to {}", n, name)};
}

Result<CommandOutcome> label_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids, std::int64_t label_id,
                                     bool add) {
  constexpr std::string_view kPending = "SELECT coalesce(pending, '') FROM label WHERE id = ?1";
  constexpr std::string_view kReplaced =
      "SELECT DISTINCT l.name FROM message m\n"
      "  JOIN message_label ml ON ml.message_id = m.id\n"
      "  JOIN label l ON l.id = ml.label_id\n"
      " WHERE m.thread_id IN (SELECT value FROM json_each(?1)) AND m.is_draft = 0\n"
      "   AND l.id IN (SELECT value FROM json_each(?2))\n"
      " ORDER BY l.name";
  constexpr std::string_view kGroup =
      "SELECT g.name FROM label l JOIN label_group g ON g.id = l.group_id WHERE l.id = ?1";
  constexpr std::string_view kName = "SELECT name FROM label WHERE id = ?1";
  if (thread_ids.empty()) return invalid(kNeedsThread);
  auto pending = tx.conn.query_text(kPending, label_id);
  if (!pending) return std::unexpected(pending.error());
  if (*pending && **pending == "delete") return not_found();

  std::vector<std::string> replaced;
  std::string group;
  if (add) {
    auto siblings = labels::exclusive_siblings(tx.conn, label_id);
    if (!siblings) return std::unexpected(siblings.error());
    if (!siblings->empty()) {
      auto st = tx.conn.prepare(kReplaced);
      if (!st) return std::unexpected(st.error());
      const std::string threads = json::ids_to_json(thread_ids);
      const std::string others = json::ids_to_json(std::vector<std::int64_t>(siblings->begin(), siblings->end()));
      st->bind(1, threads).bind(2, others);
      auto names = db::collect_texts(*st);
      if (!names) return std::unexpected(names.error());
      replaced = std::move(*names);
      auto name = tx.conn.query_text(kGroup, label_id);
      if (!name) return std::unexpected(name.error());
      group = name->value_or("");
    }
  }
  auto token = change_threads(tx, thread_ids, ThreadChange{ThreadChange::SetLabel{label_id, add}});
  if (!token) return std::unexpected(token.error());
  auto name = tx.conn.query_text(kName, label_id);
  if (!name) return std::unexpected(name.error());
  const std::string label = name->value_or("");
  const std::size_t n = thread_ids.size();
  std::string text = add ? (n == 1 ? fmt::format("Added “{}”", label) : fmt::format("Added “{}” on {} threads", label, n))
                         : (n == 1 ? fmt::format("Removed “{}”", label)
                                   : fmt::format("Removed “{}” on {} threads", label, n));
  if (!replaced.empty()) {
    text += fmt::format(" · replaced “{}” ({} holds one)", fmt::join(replaced, "”, “"), group);
  }
  return CommandOutcome{std::move(*token), std::move(text)};
}

Result<CommandOutcome> run_command(WriteTx& tx, std::string_view command, const std::vector<std::int64_t>& thread_ids,
                                   std::optional<std::int64_t> shown_folder, const CommandLookup& lookup) {
  if (thread_ids.empty()) return invalid(kNeedsThread);
  const std::size_t n = thread_ids.size();
  if (command == "archive" || command == "moveToInbox") {
    const ContainerRole role = command == "archive" ? ContainerRole::archive : ContainerRole::inbox;
    return move_threads(tx, thread_ids, Destination{Destination::Role{role}}, shown_folder, std::nullopt);
  }
  if (command == "trash") {
    if (shown_folder) {
      auto role = containers::role_of(tx.conn, Destination{Destination::Folder{*shown_folder}});
      if (!role) return std::unexpected(role.error());
      if (*role == ContainerRole::drafts) {
        auto trashed = trash_drafts(tx, thread_ids, *shown_folder);
        if (!trashed) return std::unexpected(trashed.error());
        std::string text = trashed->count == 1 ? std::string("Draft discarded")
                                               : fmt::format("Discarded {} drafts", trashed->count);
        return CommandOutcome{std::move(trashed->undo_token), std::move(text)};
      }
    }
    return move_threads(tx, thread_ids, Destination{Destination::Role{ContainerRole::trash}}, shown_folder,
                        std::nullopt);
  }
  if (command == "toggleRead") {
    return toggle(tx, thread_ids, threads::kHasUnread, false, "Marked read", "Marked unread");
  }
  if (command == "toggleFlag") {
    return toggle(tx, thread_ids, threads::kHasNoFlagged, true, "Flagged", "Unflagged");
  }
  for (const SplitCommand& split : kSplitCommands) {
    if (split.name != command) continue;
    auto token = triage::correct_threads(tx, thread_ids, split.split, split.always);
    if (!token) return std::unexpected(token.error());
    std::string text = split.always
                           ? fmt::format("Always {} for this sender", split_title(split.split))
                           : outcome::count_text(n, fmt::format("Moved to {}", split_title(split.split))) +
                                 " · triage learns from this";
    return CommandOutcome{std::move(*token), std::move(text)};
  }
  std::optional<CommandEntry> entry;
  if (lookup) entry = lookup(command);
  if (entry && entry->shell) return invalid(fmt::format("{} runs in the shell, not the core", entry->title));
  std::string id(command);
  if (!id.empty() && id[0] >= 'a' && id[0] <= 'z') id[0] = static_cast<char>(id[0] - 'a' + 'A');
  return invalid(fmt::format("{} is not a core command", id));
}

}  // namespace outbox

Result<CommandOutcome> move_threads_to_label(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                             std::int64_t label_id, std::optional<std::int64_t> shown_folder,
                                             std::optional<std::int64_t> shown_label) {
  constexpr std::string_view kThreadAccount = "SELECT account_id FROM thread WHERE id = ?1";
  constexpr std::string_view kLabel =
      "SELECT account_id, scope, coalesce(pending, ''), name FROM label WHERE id = ?1";
  constexpr std::string_view kStamp = "UPDATE label SET last_moved_at = ?2 WHERE id = ?1";
  auto account = tx.conn.query_int64(kThreadAccount, thread_ids.front());
  if (!account) return std::unexpected(account.error());
  if (!*account) return not_found();
  std::string name;
  {
    auto st = tx.conn.prepare(kLabel);
    if (!st) return std::unexpected(st.error());
    st->bind(1, label_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return not_found();
    if (st->text(2) == "delete") return not_found();
    if (st->int64(0) != **account || st->text(1) == "system") return invalid("mail can't be moved to that label");
    name = st->text(3);
  }
  auto multi = accounts::membership(tx.conn, **account);
  if (!multi) return std::unexpected(multi.error());
  if (!*multi) return invalid("this account moves mail to folders");
  auto source = source_of(tx.conn, shown_folder);
  if (!source) return std::unexpected(source.error());

  std::vector<std::string> tokens;
  auto added = outbox::change_threads(tx, thread_ids, ThreadChange{ThreadChange::SetLabel{label_id, true}});
  if (!added) return std::unexpected(added.error());
  tokens.push_back(std::move(*added));
  if (shown_label && *shown_label != label_id) {
    auto removed = outbox::change_threads(tx, thread_ids, ThreadChange{ThreadChange::SetLabel{*shown_label, false}});
    if (!removed) return std::unexpected(removed.error());
    tokens.push_back(std::move(*removed));
  } else if (!shown_label) {
    auto archived = outbox::enqueue_change(
        tx, thread_ids, {}, ThreadChange{ThreadChange::Move{Destination{Destination::Role{ContainerRole::archive}}}},
        *source);
    if (!archived) return std::unexpected(archived.error());
    tokens.push_back(std::move(*archived));
  }
  auto token = outbox::group_tokens(tx.conn, tx.now, tokens);
  if (!token) return std::unexpected(token.error());
  if (auto ok = tx.conn.execute(kStamp, label_id, tx.now); !ok) return std::unexpected(ok.error());
  tx.changes.label_accounts.insert(**account);
  const std::size_t n = thread_ids.size();
  return CommandOutcome{std::move(*token), n == 1 ? fmt::format("Moved to “{}”", name)
                                                  : fmt::format("Moved {} threads to “{}”", n, name)};
}

}  // namespace velmorant
