#include "velmorant/store/startup_jobs.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmorant/store/aggregate.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/docs/json_writer.hpp"
#include "velmorant/store/docs/message_state.hpp"
#include "velmorant/store/message_removal.hpp"

namespace velmorant::jobs {
namespace {

// Drafts the user opened and never changed (revision 0, still being edited) go with their message.
Result<std::int64_t> remove_untouched_drafts(WriteTx& tx) {
  constexpr std::string_view kUntouched =
      "SELECT d.id, d.message_id, m.thread_id FROM draft d JOIN message m ON m.id = d.message_id "
      "WHERE d.state = 'editing' AND d.rev = 0 ORDER BY d.id";
  struct Untouched {
    std::int64_t message_id;
    std::int64_t thread_id;
  };
  std::vector<Untouched> found;
  {
    auto st = tx.conn.prepare(kUntouched);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      found.push_back({st->int64(1), st->int64(2)});
    }
  }
  std::set<std::int64_t> threads;
  for (const auto& d : found) {
    if (auto st = delete_message(tx, d.message_id); !st) return std::unexpected(st.error());
    threads.insert(d.thread_id);
  }
  for (std::int64_t t : threads) {
    if (auto st = aggregate::refresh_thread(tx, t); !st) return std::unexpected(st.error());
  }
  return static_cast<std::int64_t>(found.size());
}

CoreError bad_draft_json(const std::string& why) { return CoreError::store(fmt::format("bad draft json: {}", why)); }

// Puts each message of a withdrawn send back in the containers its prior state names.
Status restore_containers(WriteTx& tx, const MessageStateMap& prior, std::set<std::int64_t>& threads) {
  constexpr std::string_view kThreadOf = "SELECT thread_id FROM message WHERE id = ?1";
  constexpr std::string_view kClear = "DELETE FROM message_container WHERE message_id = ?1";
  constexpr std::string_view kAdd = "INSERT OR IGNORE INTO message_container(message_id, container_id) "
                                    "SELECT ?1, value FROM json_each(?2) ORDER BY value";
  for (const auto& [message_id, state] : prior) {
    const auto* containers = std::get_if<MessageState::Containers>(&state.state);
    if (containers == nullptr) continue;
    auto thread = tx.conn.query_int64(kThreadOf, message_id);
    if (!thread) return std::unexpected(thread.error());
    if (!*thread) continue;  // the message is gone
    threads.insert(**thread);
    if (auto done = tx.conn.execute(kClear, message_id); !done) return done;
    const std::vector<std::int64_t> ids(containers->ids.begin(), containers->ids.end());
    if (auto done = tx.conn.execute(kAdd, message_id, json::ids_to_json(ids)); !done) return done;
  }
  return {};
}

// Takes back the archive that was queued together with a withdrawn send, while the provider has
// never been sent it: the thread's messages go back to the containers they were in. An archive
// that was already attempted stays as it is.
Status withdraw_archive(WriteTx& tx, const std::string& token, std::set<std::int64_t>& threads) {
  constexpr std::string_view kRow =
      "SELECT id, inverse FROM pending_mutation WHERE client_uuid = ?1 AND state = 'queued' AND attempts = 0";
  constexpr std::string_view kWithdraw = "DELETE FROM pending_mutation WHERE id = ?1";
  std::int64_t id = 0;
  std::optional<std::string> inverse;
  {
    auto st = tx.conn.prepare(kRow);
    if (!st) return std::unexpected(st.error());
    st->bind(1, token);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    id = st->int64(0);
    auto text = st->get_opt_text(1);
    if (!text) return std::unexpected(text.error());
    inverse = std::move(*text);
  }
  MessageStateMap prior;
  if (inverse) {
    auto parsed = outbox::parse_inverse_json(*inverse);
    if (!parsed) return store_error(fmt::format("bad mutation json: {}", parsed.error().text()));
    prior = std::move(*parsed);
  }
  for (const auto& [message_id, state] : prior) {
    if (!std::holds_alternative<MessageState::Containers>(state.state)) return {};  // not a folder move
  }
  if (auto st = restore_containers(tx, prior, threads); !st) return st;
  if (auto st = tx.conn.execute(kWithdraw, id); !st) return st;
  tx.outbox_changed = true;
  return {};
}

Result<std::int64_t> recover_stale_sends(WriteTx& tx) {
  constexpr std::string_view kStale =
      "SELECT id, client_uuid, targets, inverse FROM pending_mutation "
      "WHERE kind = 'draft_send' AND state = 'queued' AND attempts = 0 AND not_before < ?1 ORDER BY id";
  constexpr std::string_view kWithdraw = "DELETE FROM pending_mutation WHERE id = ?1";
  constexpr std::string_view kArchiveToken = "SELECT archive_token FROM draft WHERE message_id = ?1";
  constexpr std::string_view kFailDraft =
      "UPDATE draft SET state = 'failed', last_error = 'Not sent yet', archive_on_send = 0, archive_token = NULL "
      "WHERE message_id = ?1";
  struct Stale {
    std::int64_t id;
    std::string targets;
    std::optional<std::string> inverse;
  };
  std::vector<Stale> rows;
  {
    auto st = tx.conn.prepare(kStale);
    if (!st) return std::unexpected(st.error());
    st->bind(1, tx.now - kStaleSendMs);
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto targets = st->get_text(2);
      if (!targets) return std::unexpected(targets.error());
      auto inverse = st->get_opt_text(3);
      if (!inverse) return std::unexpected(inverse.error());
      rows.push_back({st->int64(0), std::move(*targets), std::move(*inverse)});
    }
  }
  std::set<std::int64_t> threads;
  for (const auto& row : rows) {
    MessageStateMap prior;
    if (row.inverse) {
      auto parsed = outbox::parse_inverse_json(*row.inverse);
      if (!parsed) return std::unexpected(bad_draft_json(parsed.error().text()));
      prior = std::move(*parsed);
    }
    std::vector<std::int64_t> messages;
    try {
      const auto doc = nlohmann::json::parse(row.targets);
      if (!doc.is_array()) return std::unexpected(bad_draft_json("targets is not an array"));
      for (const auto& v : doc) {
        if (!v.is_number_integer()) return std::unexpected(bad_draft_json("target is not an integer"));
        messages.push_back(v.get<std::int64_t>());
      }
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(bad_draft_json(e.what()));
    }
    if (auto st = tx.conn.execute(kWithdraw, row.id); !st) return std::unexpected(st.error());
    tx.outbox_changed = true;
    if (auto st = restore_containers(tx, prior, threads); !st) return std::unexpected(st.error());
    for (std::int64_t m : messages) {
      auto token = tx.conn.query_text(kArchiveToken, m);
      if (!token) return std::unexpected(token.error());
      if (*token) {
        if (auto st = withdraw_archive(tx, **token, threads); !st) return std::unexpected(st.error());
      }
      if (auto st = tx.conn.execute(kFailDraft, m); !st) return std::unexpected(st.error());
    }
  }
  for (std::int64_t t : threads) {
    if (auto st = aggregate::refresh_thread(tx, t); !st) return std::unexpected(st.error());
  }
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace

Status open_recovery(WriteTx& tx) {
  if (auto n = outbox::recover_inflight(tx); !n) return std::unexpected(n.error());
  if (auto n = remove_untouched_drafts(tx); !n) return std::unexpected(n.error());
  return {};
}

Status fail_stale_sends(WriteTx& tx) {
  if (auto n = recover_stale_sends(tx); !n) return std::unexpected(n.error());
  return {};
}

}  // namespace velmorant::jobs
