// Two reads about chosen threads: which labels they carry and on how many of them (the label
// picker shows each label as on, off or mixed), and the triage decision that put a thread in its
// split (the start of the answer to "why is this here").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/triage/split.hpp"

namespace velmorant {

struct ThreadTriageDecision {
  std::string source;  // who decided: "user", "pin", "rule", "memory", "model", ...
  std::optional<std::string> reason;
  Triage split = Triage::unsure;
  friend bool operator==(const ThreadTriageDecision&, const ThreadTriageDecision&) = default;
};

namespace read {

// (label id, number of the given threads showing it), ascending by label id. A thread given twice
// counts twice; unknown threads add nothing.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::uint32_t>>> label_uses(db::Connection& conn,
                                                                                    std::vector<std::int64_t> thread_ids);

// The decision on the message triage decides on for the thread; absent when there is no such
// message or it was never decided.
[[nodiscard]] Result<std::optional<ThreadTriageDecision>> thread_triage_decision(db::Connection& conn,
                                                                               std::int64_t thread_id);

}  // namespace read
}  // namespace velmorant
