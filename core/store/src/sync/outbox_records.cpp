#include "velmorant/store/sync/outbox_records.hpp"

#include <array>
#include <utility>
#include <variant>

#include "velmorant/store/accounts/label_membership.hpp"
#include "velmorant/store/sync/provider_state.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant::outbox {
namespace {

constexpr std::array<std::string_view, 13> kKindNames{
    "set_read",     "set_flag",     "move",         "set_label",     "undo",
    "label_create", "label_rename", "label_recolour", "label_delete", "folder_create",
    "draft_save",   "draft_send",   "draft_delete"};
constexpr std::array<std::string_view, 4> kStateNames{"queued", "inflight", "acked", "failed"};

}  // namespace

std::string_view kind_name(MutationKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<MutationKind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<MutationKind>(i);
  }
  return std::nullopt;
}

std::string_view state_name(MutationState state) { return kStateNames[static_cast<std::size_t>(state)]; }

std::optional<MutationState> state_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name) return static_cast<MutationState>(i);
  }
  return std::nullopt;
}

bool is_catalogue_kind(MutationKind kind) {
  switch (kind) {
    case MutationKind::label_create:
    case MutationKind::label_rename:
    case MutationKind::label_recolour:
    case MutationKind::label_delete:
    case MutationKind::folder_create:
      return true;
    default:
      return false;
  }
}

Result<MessageStateMap> load_inverse(const std::optional<std::string>& text) {
  if (!text) return MessageStateMap{};
  auto parsed = parse_inverse_json(*text);
  if (!parsed) return store_error("bad mutation json: " + parsed.error().text());
  return std::move(*parsed);
}

Status apply_state(WriteTx& tx, std::int64_t message_id, const MessageState& state,
                   std::set<std::int64_t>& threads) {
  constexpr std::string_view kThreadOf = "SELECT thread_id FROM message WHERE id = ?1";
  constexpr std::string_view kSetRead = "UPDATE message SET is_read = ?2 WHERE id = ?1 AND is_read IS NOT ?2";
  constexpr std::string_view kSetFlag = "UPDATE message SET flag_state = ?2 WHERE id = ?1 AND flag_state IS NOT ?2";
  constexpr std::string_view kClearLabels = "DELETE FROM message_label WHERE message_id = ?1";
  // Only labels that still exist: one deleted meanwhile is left out.
  constexpr std::string_view kAddLabel =
      "INSERT OR IGNORE INTO message_label(message_id, label_id) SELECT ?1, id FROM label WHERE id = ?2";

  if (std::holds_alternative<MessageState::Draft>(state.state)) return {};
  auto thread = tx.conn.query_int64(kThreadOf, message_id);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) return {};

  if (const auto* read = std::get_if<MessageState::Read>(&state.state)) {
    if (auto ran = tx.conn.execute(kSetRead, message_id, read->value); !ran) return ran;
  } else if (const auto* flag = std::get_if<MessageState::Flag>(&state.state)) {
    if (auto ran = tx.conn.execute(kSetFlag, message_id, std::int64_t{flag->value ? 1 : 0}); !ran) return ran;
  } else if (const auto* in = std::get_if<MessageState::Containers>(&state.state)) {
    auto current = containers::message_containers(tx.conn, message_id);
    if (!current) return std::unexpected(current.error());
    if (*current != in->ids) {
      if (auto ok = containers::set_message_containers(tx, message_id, in->ids); !ok) return ok;
    }
  } else if (const auto* labelled = std::get_if<MessageState::Labels>(&state.state)) {
    auto current = labels::message_label_ids(tx.conn, message_id);
    if (!current) return std::unexpected(current.error());
    if (*current != labelled->ids) {
      if (auto ran = tx.conn.execute(kClearLabels, message_id); !ran) return ran;
      for (std::int64_t label : labelled->ids) {
        if (auto ran = tx.conn.execute(kAddLabel, message_id, label); !ran) return ran;
      }
    }
  }
  threads.insert(**thread);
  return {};
}

}  // namespace velmorant::outbox
