#include "velmorant/store/changes/outbox.hpp"

#include <fmt/format.h>

#include <map>
#include <string_view>
#include <utility>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/documents/json_writer.hpp"
#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/store/accounts/label_membership.hpp"
#include "velmorant/store/sync/provider_state.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant::outbox {
namespace {

struct Listed {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  bool draft = false;
};

Result<std::vector<Listed>> list_messages(db::Connection& conn, const std::vector<std::int64_t>& thread_ids) {
  constexpr std::string_view kSql = "SELECT id, account_id, is_draft FROM message WHERE thread_id = ?1 ORDER BY id";
  std::vector<Listed> out;
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  for (std::int64_t thread : thread_ids) {
    st->reset();
    st->bind(1, thread);
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      out.push_back({st->int64(0), st->int64(1), st->int64(2) != 0});
    }
  }
  return out;
}

std::string_view kind_text(const ThreadChange& change) {
  switch (change.change.index()) {
    case 0: return "move";
    case 1: return "set_read";
    case 2: return "set_flag";
    default: return "set_label";
  }
}

StateKind state_kind(const ThreadChange& change) {
  switch (change.change.index()) {
    case 0: return StateKind::containers;
    case 1: return StateKind::read;
    case 2: return StateKind::flag;
    default: return StateKind::labels;
  }
}

bool holds_any(const std::set<std::int64_t>& a, const std::set<std::int64_t>& b) {
  for (std::int64_t x : a) {
    if (b.contains(x)) return true;
  }
  return false;
}

// The new container set of one message, or none when the move skips it.
Result<std::optional<std::set<std::int64_t>>> moved_containers(const MovePlan& plan, const std::set<std::int64_t>& now,
                                                              std::optional<std::int64_t> source_folder) {
  using Out = std::optional<std::set<std::int64_t>>;
  if (now.empty() && !plan.multi) return Out{};
  if (source_folder && !now.contains(*source_folder)) return Out{};
  if (!source_folder && !plan.multi && holds_any(now, plan.kept_folders)) return Out{};
  std::set<std::int64_t> next;
  if (plan.multi) {
    for (std::int64_t c : now) {
      if (!plan.place_folders.contains(c)) next.insert(c);
    }
  }
  if (plan.target) next.insert(*plan.target);
  if (auto ok = threading::check_exclusive_containers(plan.multi, next.size()); !ok) {
    return std::unexpected(ok.error());
  }
  return Out{std::move(next)};
}

}  // namespace

Result<MessageState> current_state(db::Connection& conn, std::int64_t message_id, StateKind kind) {
  constexpr std::string_view kRead = "SELECT is_read FROM message WHERE id = ?1";
  constexpr std::string_view kFlag = "SELECT flag_state = 1 FROM message WHERE id = ?1";
  switch (kind) {
    case StateKind::read:
    case StateKind::flag: {
      auto value = conn.query_int64(kind == StateKind::read ? kRead : kFlag, message_id);
      if (!value) return std::unexpected(value.error());
      if (!*value) return store_error("query returned no rows");
      if (kind == StateKind::read) return MessageState{MessageState::Read{**value != 0}};
      return MessageState{MessageState::Flag{**value != 0}};
    }
    case StateKind::containers: {
      auto ids = containers::message_containers(conn, message_id);
      if (!ids) return std::unexpected(ids.error());
      return MessageState{MessageState::Containers{std::move(*ids)}};
    }
    case StateKind::labels: {
      auto ids = labels::message_label_ids(conn, message_id);
      if (!ids) return std::unexpected(ids.error());
      return MessageState{MessageState::Labels{std::move(*ids)}};
    }
  }
  return store_error("unknown state kind");
}

Result<MovePlan> move_plan(WriteTx& tx, std::int64_t account_id, const Destination& destination) {
  constexpr std::string_view kRoles =
      "SELECT id, role FROM container WHERE account_id = ?1 AND role IS NOT NULL ORDER BY id";
  constexpr std::string_view kFolder = "SELECT account_id, role FROM container WHERE id = ?1";

  MovePlan plan;
  auto multi = accounts::membership(tx.conn, account_id);
  if (!multi) return std::unexpected(multi.error());
  plan.multi = *multi;

  std::map<ContainerRole, std::int64_t> by_role;
  {
    auto st = tx.conn.prepare(kRoles);
    if (!st) return std::unexpected(st.error());
    st->bind(1, account_id);
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const std::int64_t id = st->int64(0);
      auto role = role_from_name(st->text(1));
      if (!role) continue;
      by_role.emplace(*role, id);  // the oldest folder of a role holds it
      switch (*role) {
        case ContainerRole::sent:
        case ContainerRole::drafts: plan.kept_folders.insert(id); break;
        default: plan.place_folders.insert(id); break;
      }
    }
  }

  if (const auto* role = std::get_if<Destination::Role>(&destination.value)) {
    auto found = by_role.find(role->role);
    if (found != by_role.end()) {
      plan.target = found->second;
    } else if (!(plan.multi && role->role == ContainerRole::archive)) {
      return std::unexpected(CoreError::not_configured(fmt::format("{} folder", role_name(role->role))));
    }
  } else if (const auto* folder = std::get_if<Destination::Folder>(&destination.value)) {
    auto st = tx.conn.prepare(kFolder);
    if (!st) return std::unexpected(st.error());
    st->bind(1, folder->id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return not_found();
    if (st->int64(0) != account_id) {
      return std::unexpected(CoreError::invalid_argument("the folder belongs to another account"));
    }
    const auto role = st->opt_text(1);
    if (role && (*role == "sent" || *role == "drafts" || *role == "snoozed")) {
      return std::unexpected(CoreError::invalid_argument("mail can't be moved into that folder"));
    }
    plan.target = folder->id;
  } else {
    return std::unexpected(CoreError::invalid_argument("a label is not a place to move to"));
  }
  return plan;
}

Status insert_mutation(WriteTx& tx, std::string_view token, std::int64_t account_id, std::string_view kind,
                       const MessageStateMap& args, const std::optional<MessageStateMap>& inverse,
                       std::int64_t not_before) {
  constexpr std::string_view kInsert =
      "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, inverse, not_before)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
  std::vector<std::int64_t> targets;
  targets.reserve(args.size());
  for (const auto& [message, state] : args) targets.push_back(message);
  std::optional<std::string> inverse_text;
  if (inverse) inverse_text = inverse_to_json(*inverse);
  tx.outbox_changed = true;
  return tx.conn.execute(kInsert, token, account_id, kind, json::ids_to_json(targets), inverse_to_json(args),
                         inverse_text, not_before);
}

Result<std::string> enqueue_change(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                   const std::vector<std::int64_t>& excluded, const ThreadChange& change,
                                   std::optional<std::int64_t> source_folder) {
  auto listed = list_messages(tx.conn, thread_ids);
  if (!listed) return std::unexpected(listed.error());
  const std::set<std::int64_t> left_out(excluded.begin(), excluded.end());
  const auto* set_label = std::get_if<ThreadChange::SetLabel>(&change.change);
  std::vector<Listed> messages;
  messages.reserve(listed->size());
  for (const Listed& m : *listed) {
    if (left_out.contains(m.id)) continue;
    if (set_label != nullptr && m.draft) continue;  // labels never go on drafts
    messages.push_back(m);
  }
  if (messages.empty()) return not_found();
  const std::int64_t account_id = messages.front().account_id;
  for (const Listed& m : messages) {
    if (m.account_id != account_id) return std::unexpected(CoreError::invalid_argument("threads span accounts"));
  }

  std::optional<MovePlan> plan;
  std::set<std::int64_t> siblings;
  if (const auto* move = std::get_if<ThreadChange::Move>(&change.change)) {
    auto made = move_plan(tx, account_id, move->destination);
    if (!made) return std::unexpected(made.error());
    plan = std::move(*made);
  } else if (set_label != nullptr) {
    auto found = labels::label_scope_and_group(tx.conn, account_id, set_label->label_id);
    if (!found) return std::unexpected(found.error());
    siblings = std::move(*found);
  }

  const StateKind kind = state_kind(change);
  MessageStateMap args;
  MessageStateMap inverse;
  for (const Listed& m : messages) {
    auto now = current_state(tx.conn, m.id, kind);
    if (!now) return std::unexpected(now.error());
    MessageState target;
    if (const auto* read = std::get_if<ThreadChange::SetRead>(&change.change)) {
      target.state = MessageState::Read{read->value};
    } else if (const auto* flag = std::get_if<ThreadChange::SetFlag>(&change.change)) {
      target.state = MessageState::Flag{flag->value};
    } else if (set_label != nullptr) {
      std::set<std::int64_t> ids = std::get<MessageState::Labels>(now->state).ids;
      if (set_label->add) {
        for (std::int64_t s : siblings) ids.erase(s);
        ids.insert(set_label->label_id);
      } else {
        ids.erase(set_label->label_id);
      }
      target.state = MessageState::Labels{std::move(ids)};
    } else {
      auto moved = moved_containers(*plan, std::get<MessageState::Containers>(now->state).ids, source_folder);
      if (!moved) return std::unexpected(moved.error());
      if (!*moved) continue;
      target.state = MessageState::Containers{std::move(**moved)};
    }
    if (target == *now) continue;
    inverse.insert_or_assign(m.id, std::move(*now));
    args.insert_or_assign(m.id, std::move(target));
  }

  auto token = new_token(tx.conn);
  if (!token) return std::unexpected(token.error());
  if (args.empty()) return token;

  std::set<std::int64_t> threads;
  for (const auto& [message, target] : args) {
    if (auto ok = apply_state(tx, message, target, threads); !ok) return std::unexpected(ok.error());
  }
  for (std::int64_t thread : threads) {
    if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = insert_mutation(tx, *token, account_id, kind_text(change), args, inverse,
                                tx.now + kThreadChangeHoldMs);
      !ok) {
    return std::unexpected(ok.error());
  }
  return token;
}

Result<std::string> change_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                   const ThreadChange& change) {
  return enqueue_change(tx, thread_ids, {}, change, std::nullopt);
}

Result<std::string> mark_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids, const ThreadMark& mark) {
  if (thread_ids.empty()) return new_token(tx.conn);
  const ThreadChange change = std::visit([](const auto& m) { return ThreadChange{m}; }, mark);
  return change_threads(tx, thread_ids, change);
}

}  // namespace velmorant::outbox
