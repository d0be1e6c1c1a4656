#include "velmorant/store/sync/outbox_reconcile.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/sync/outbox_records.hpp"

namespace velmorant::outbox {
namespace {

std::set<std::int64_t> minus(const std::set<std::int64_t>& a, const std::set<std::int64_t>& b) {
  std::set<std::int64_t> out;
  for (std::int64_t x : a) {
    if (!b.contains(x)) out.insert(x);
  }
  return out;
}

Status write_map(db::Connection& conn, std::string_view sql, std::int64_t row_id, const MessageStateMap& map) {
  return conn.execute(sql, row_id, inverse_to_json(map));
}

}  // namespace

Status rebase_later_changes(db::Connection& conn, std::int64_t given_up_id, const MessageStateMap& restored) {
  constexpr std::string_view kLater =
      "SELECT id, inverse, args FROM pending_mutation\n"
      " WHERE id > ?1 AND state IN ('queued', 'inflight') AND inverse IS NOT NULL ORDER BY id";
  constexpr std::string_view kWriteInverse = "UPDATE pending_mutation SET inverse = ?2 WHERE id = ?1";
  constexpr std::string_view kWriteArgs = "UPDATE pending_mutation SET args = ?2 WHERE id = ?1";

  if (restored.empty()) return {};
  struct Row {
    std::int64_t id = 0;
    std::string inverse;
    std::string args;
  };
  std::vector<Row> rows;
  {
    auto st = conn.prepare(kLater);
    if (!st) return std::unexpected(st.error());
    st->bind(1, given_up_id);
    auto read = db::collect(*st, [](const db::Statement& row) -> Result<Row> {
      auto id = row.get_int64(0);
      auto inverse = row.get_text(1);
      auto args = row.get_text(2);
      if (!id) return std::unexpected(id.error());
      if (!inverse) return std::unexpected(inverse.error());
      if (!args) return std::unexpected(args.error());
      return Row{*id, std::move(*inverse), std::move(*args)};
    });
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }

  // The label set each message has at this point of the rewritten history.
  std::map<std::int64_t, std::set<std::int64_t>> base;
  for (const auto& [message, state] : restored) {
    if (const auto* l = std::get_if<MessageState::Labels>(&state.state)) base[message] = l->ids;
  }
  // (message, state kind) pairs whose first later row has been rebased already.
  std::set<std::pair<std::int64_t, std::size_t>> done;

  for (Row& row : rows) {
    auto inverse = load_inverse(row.inverse);
    auto args = inverse ? load_inverse(row.args) : Result<MessageStateMap>{};
    if (!inverse || !args) {
      // A damaged row is set aside rather than holding up every reconciliation after it.
      const std::string why = !inverse ? inverse.error().message : args.error().message;
      if (auto ok = set_aside(conn, row.id, why); !ok) return ok;
      continue;
    }
    bool inverse_changed = false;
    bool args_changed = false;

    for (auto& [message, prior] : *inverse) {
      if (const auto* prior_labels = std::get_if<MessageState::Labels>(&prior.state)) {
        auto b = base.find(message);
        if (b == base.end()) continue;
        auto target = args->find(message);
        if (target == args->end()) continue;
        const auto* target_labels = std::get_if<MessageState::Labels>(&target->second.state);
        if (target_labels == nullptr) continue;
        const std::set<std::int64_t> added = minus(target_labels->ids, prior_labels->ids);
        std::set<std::int64_t> taken = minus(prior_labels->ids, target_labels->ids);
        for (std::int64_t label : added) {
          auto siblings = labels::exclusive_siblings(conn, label);
          if (!siblings) return std::unexpected(siblings.error());
          taken.insert(siblings->begin(), siblings->end());
        }
        std::set<std::int64_t> rebuilt = minus(b->second, taken);
        rebuilt.insert(added.begin(), added.end());
        if (prior_labels->ids != b->second) {
          prior = MessageState{MessageState::Labels{b->second}};
          inverse_changed = true;
        }
        if (target_labels->ids != rebuilt) {
          target->second = MessageState{MessageState::Labels{rebuilt}};
          args_changed = true;
        }
        b->second = std::move(rebuilt);
        continue;
      }
      auto r = restored.find(message);
      if (r == restored.end() || r->second.state.index() != prior.state.index()) continue;
      if (!done.insert({message, prior.state.index()}).second) continue;
      if (r->second != prior) {
        prior = r->second;
        inverse_changed = true;
      }
    }

    if (inverse_changed) {
      if (auto ok = write_map(conn, kWriteInverse, row.id, *inverse); !ok) return ok;
    }
    if (args_changed) {
      if (auto ok = write_map(conn, kWriteArgs, row.id, *args); !ok) return ok;
    }
  }
  return {};
}

namespace {

// The targets of every queued and in-flight row, oldest first; catalogue rows are left out. A row
// whose targets cannot be read is set aside as failed, so that it holds up no page.
Result<std::vector<MessageStateMap>> pending_targets(WriteTx& tx) {
  constexpr std::string_view kPending =
      "SELECT id, args FROM pending_mutation WHERE state IN ('queued', 'inflight')\n"
      "   AND kind NOT IN ('label_create', 'label_rename', 'label_recolour', 'label_delete', 'folder_create')\n"
      " ORDER BY id";
  std::vector<std::pair<std::int64_t, std::string>> all_args;
  {
    auto st = tx.conn.prepare(kPending);
    if (!st) return std::unexpected(st.error());
    auto read = db::collect(*st, [](const db::Statement& row) { return std::pair{row.int64(0), row.text(1)}; });
    if (!read) return std::unexpected(read.error());
    all_args = std::move(*read);
  }
  std::vector<MessageStateMap> out;
  out.reserve(all_args.size());
  for (const auto& [id, text] : all_args) {
    auto args = load_inverse(text);
    if (!args) {
      if (auto ok = set_aside(tx.conn, id, args.error().message); !ok) return std::unexpected(ok.error());
      tx.outbox_changed = true;
      continue;
    }
    out.push_back(std::move(*args));
  }
  return out;
}

}  // namespace

Result<std::map<std::int64_t, messages::HeldState>> held_states(WriteTx& tx) {
  auto targets = pending_targets(tx);
  if (!targets) return std::unexpected(targets.error());
  std::map<std::int64_t, messages::HeldState> out;
  for (const MessageStateMap& args : *targets) {
    for (const auto& [message, target] : args) {
      messages::HeldState& held = out[message];
      if (std::holds_alternative<MessageState::Read>(target.state)) held.read = true;
      if (std::holds_alternative<MessageState::Flag>(target.state)) held.flagged = true;
      if (std::holds_alternative<MessageState::Labels>(target.state)) held.labels = true;
      if (std::holds_alternative<MessageState::Containers>(target.state)) held.containers = true;
    }
  }
  return out;
}

Status reapply_pending(WriteTx& tx, const std::set<std::int64_t>& messages, std::set<std::int64_t>& threads) {
  if (messages.empty()) return {};
  auto targets = pending_targets(tx);
  if (!targets) return std::unexpected(targets.error());
  for (const MessageStateMap& args : *targets) {
    for (const auto& [message, target] : args) {
      if (!messages.contains(message)) continue;
      if (auto ok = apply_state(tx, message, target, threads); !ok) return ok;
    }
  }
  return {};
}

Status settle_acked(WriteTx& tx, const std::map<std::int64_t, SyncedState>& synced) {
  constexpr std::string_view kAcked =
      "SELECT id, args, coalesce(acked_at, 0) FROM pending_mutation WHERE state = 'acked'\n"
      "   AND kind NOT IN ('label_create', 'label_rename', 'label_recolour', 'label_delete', 'folder_create')\n"
      " ORDER BY id";
  constexpr std::string_view kScope = "SELECT scope FROM label WHERE id = ?1";
  constexpr std::string_view kDelete = "DELETE FROM pending_mutation WHERE id = ?1";
  constexpr std::string_view kWriteArgs = "UPDATE pending_mutation SET args = ?2 WHERE id = ?1";

  struct Row {
    std::int64_t id = 0;
    std::string args;
    std::int64_t acked_at = 0;
  };
  std::vector<Row> rows;
  {
    auto st = tx.conn.prepare(kAcked);
    if (!st) return std::unexpected(st.error());
    auto read = db::collect(*st, [](const db::Statement& row) -> Result<Row> {
      auto id = row.get_int64(0);
      auto args = row.get_text(1);
      auto at = row.get_int64(2);
      if (!id) return std::unexpected(id.error());
      if (!args) return std::unexpected(args.error());
      if (!at) return std::unexpected(at.error());
      return Row{*id, std::move(*args), *at};
    });
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }

  for (const Row& row : rows) {
    auto args = load_inverse(row.args);
    if (!args) {
      if (auto ok = set_aside(tx.conn, row.id, args.error().message); !ok) return ok;
      tx.outbox_changed = true;
      continue;
    }

    // The provider never reports local labels, so they are left out of the comparison.
    std::set<std::int64_t> local;
    std::set<std::int64_t> looked_up;
    for (const auto& [message, target] : *args) {
      const auto* l = std::get_if<MessageState::Labels>(&target.state);
      if (l == nullptr) continue;
      for (std::int64_t label : l->ids) {
        if (!looked_up.insert(label).second) continue;
        auto scope = tx.conn.query_text(kScope, label);
        if (!scope) return std::unexpected(scope.error());
        if (*scope && **scope == "local") local.insert(label);
      }
    }

    std::size_t removed = 0;
    for (auto it = args->begin(); it != args->end();) {
      auto y = synced.find(it->first);
      bool confirmed = false;
      if (y != synced.end()) {
        const SyncedState& s = y->second;
        const auto& state = it->second.state;
        if (const auto* c = std::get_if<MessageState::Containers>(&state)) {
          confirmed = s.containers && *s.containers == c->ids;
        } else if (const auto* l = std::get_if<MessageState::Labels>(&state)) {
          confirmed = s.labels && *s.labels == minus(l->ids, local);
        } else if (const auto* r = std::get_if<MessageState::Read>(&state)) {
          confirmed = s.read && *s.read == r->value;
        } else if (const auto* f = std::get_if<MessageState::Flag>(&state)) {
          confirmed = s.flagged && *s.flagged == f->value;
        }
      }
      if (confirmed) {
        it = args->erase(it);
        ++removed;
      } else {
        ++it;
      }
    }

    if (args->empty() || tx.now - row.acked_at > kAckedHoldMs) {
      tx.outbox_changed = true;
      if (auto ran = tx.conn.execute(kDelete, row.id); !ran) return ran;
    } else if (removed > 0) {
      tx.outbox_changed = true;
      if (auto ok = write_map(tx.conn, kWriteArgs, row.id, *args); !ok) return ok;
    }
  }
  return {};
}

}  // namespace velmorant::outbox
