// Bringing an account's Inbox in line with its rule set after a rule is added or removed: every
// Inbox thread an enabled rule now matches goes to that rule's split, and every thread a rule had
// routed that no rule matches any more goes back to the on-device triage queue. Decisions the
// user made and pins are never touched.
//
// The run reads pages of Inbox threads on pooled reader connections and writes each page's
// decisions in one background writer job; the next page is read only after that job committed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/rules/rule_matching.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

struct Store;

// Inbox threads per page of the rule pass.
inline constexpr std::int64_t kRulePageSize = 200;

// Where a rule sends a thread.
struct RuleRoute {
  std::int64_t rule_id = 0;
  Triage split = Triage::act;
  friend bool operator==(const RuleRoute&, const RuleRoute&) = default;
};

// What one Inbox thread needs: its triage message routed by a rule, or (no route) that
// message's rule decision removed.
struct RuleDecision {
  std::int64_t message = 0;  // the thread's triage message
  std::int64_t thread = 0;
  std::optional<RuleRoute> route;  // none: clear the rule decision
  friend bool operator==(const RuleDecision&, const RuleDecision&) = default;
};

// One page of the rule pass: its decisions in ascending thread order, and the page's last thread
// id (none when the page held no thread, which ends the pass).
struct RulePage {
  std::vector<RuleDecision> decisions;
  std::optional<std::int64_t> last_thread;
  friend bool operator==(const RulePage&, const RulePage&) = default;
};

namespace queries {
// Reads the next page of at most 200 of the account's Inbox threads with ids above `after` and
// decides each against `rules` (newest first, the first match winning). A thread is skipped
// when it has no triage message, that message's body is incomplete, or any of its messages was
// decided by the user or pinned.
[[nodiscard]] Result<RulePage> inbox_threads_for_rules(db::Connection& conn, std::int64_t account_id,
                                                       const std::vector<EnabledRule>& rules, std::int64_t after);
}  // namespace queries

namespace read {
// `rules::enabled_rules` on a pooled reader connection.
[[nodiscard]] Result<std::vector<EnabledRule>> enabled_rules(Store& store, std::int64_t account_id);
}  // namespace read

namespace jobs {
// The writer job body of one page. A route re-checks the message's current decision and leaves
// a user decision or a pin alone; a clear removes only a rule decision and queues the message's
// on-device work again. Every written thread is refreshed.
[[nodiscard]] Status apply_rule_decisions(WriteTx& tx, std::span<const RuleDecision> decisions);
}  // namespace jobs

namespace rules {
// Re-applies the account's enabled rules to its Inbox, page by page; blocks until the last
// page's job has committed. Returns the number of decisions submitted. Pages written before a
// failure stay written.
[[nodiscard]] Result<std::uint64_t> apply_rules_to_inbox(Store& store, std::int64_t account_id);
}  // namespace rules

}  // namespace velmorant
