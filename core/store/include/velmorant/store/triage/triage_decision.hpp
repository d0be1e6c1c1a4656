// The two places where the store decides a message's split itself, on the writer connection
// inside the caller's job:
// - before the model: a new Inbox message that sets its thread's split follows the split the user
//   gave the thread (a pin), else the newest matching rule of its account, else learnt memory;
//   otherwise the model decides later;
// - learning from a correction: the user's move to a split counts what the overridden decision
//   got wrong, teaches the memory, and re-decides the other Inbox threads of senders (and
//   domains) whose memory has just become decisive.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/local_undo.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/store/triage/triage_memory.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// Whose Inbox threads to re-decide after a correction.
struct RelatedSenders {
  std::set<std::int64_t> contacts;
  std::set<std::pair<std::int64_t, std::string>> domains;  // (account, domain key)
  friend bool operator==(const RelatedSenders&, const RelatedSenders&) = default;
};

// The rule that routes a message: its route and the reason "rule|<id>".
struct RuleMatch {
  Triage route = Triage::unsure;
  std::string reason;
  friend bool operator==(const RuleMatch&, const RuleMatch&) = default;
};

namespace triage {

// "memory|<scope>|always" or "memory|<scope>|learned": the reason of a memory decision.
[[nodiscard]] std::string memory_reason(const MemoryVerdict& verdict);

// A decision of the user, a pin, a rule or memory: confidence 1.0, the source also as model_ver.
[[nodiscard]] TriageRow certain_row(std::int64_t now, Triage label, std::string_view source, std::string_view reason);

// The label of the thread's latest row from the user (newest decided_at, then message id); none
// when the user never labelled a message of the thread.
[[nodiscard]] Result<std::optional<Triage>> last_user_label(db::Connection& conn, std::int64_t thread_id);

// The newest enabled rule of the message's account that matches it; none for a missing message.
[[nodiscard]] Result<std::optional<RuleMatch>> match_rules(db::Connection& conn, std::int64_t message_id);
// The same inside a write job, whose refresh of the message's thread may wait (aggregate.hpp): it
// is done first when rules are to be matched.
[[nodiscard]] Result<std::optional<RuleMatch>> match_rules(WriteTx& tx, std::int64_t message_id,
                                                           std::int64_t thread_id);

// Whether the message is in a folder with role inbox.
[[nodiscard]] Result<bool> in_inbox(db::Connection& conn, std::int64_t message_id);

// Inbox threads whose newest 5000 messages from the given contacts, or from any contact of the
// given domains, lie in the Inbox: at most 200, the most recently active first.
[[nodiscard]] Result<std::vector<std::int64_t>> related_inbox_threads(db::Connection& conn,
                                                                      const RelatedSenders& related);

// The decision before the model for a message whose body was just stored: pin, rule or memory,
// in that order. Does nothing when the message already has a row, is gone, or is not the message
// that sets its thread's split. A pin keeps the queued triage task and counts nothing; a rule or
// memory decision settles it and counts one routed decision.
[[nodiscard]] Status decision_facts(WriteTx& tx, std::int64_t message_id);

// Learns from the user's move of the `corrected` threads to `label` ("always" for the
// always-for-this-sender command). The caller writes the user's rows first, with their prior
// state in `inverse.messages`. Adds counter changes, memory restores and the prior state of
// re-decided messages to `inverse`, and the threads whose split changed to `refresh`.
[[nodiscard]] Status learn_correction(WriteTx& tx, const std::set<std::int64_t>& corrected, Triage label,
                                      bool always, CorrectionInverse& inverse, std::set<std::int64_t>& refresh);

}  // namespace triage
}  // namespace velmorant
