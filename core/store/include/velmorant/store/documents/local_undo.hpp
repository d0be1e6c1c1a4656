// The documents of local undo (`local_undo.inverse`): the "correction" document, holding the
// triage rows, correction labels and triage-memory rows a triage correction changed, as they
// were, and the statistics it added; and the "group" document, the undo tokens of one command's
// parts as a JSON array of strings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/documents/json_error.hpp"

namespace velmorant {

// Six columns of a `triage` row (not `tier` or `device`).
struct TriageRow {
  std::string label{};
  double confidence = 0;
  std::string source{};
  std::string model_ver{};
  std::int64_t decided_at = 0;
  std::optional<std::string> reason = std::nullopt;
  friend bool operator==(const TriageRow&, const TriageRow&) = default;
};

// A `training_label` row of origin 'correction'.
struct CorrectionRow {
  std::string label{};
  double weight = 0;
  std::int64_t at = 0;
  friend bool operator==(const CorrectionRow&, const CorrectionRow&) = default;
};

// A message's triage state before a correction; none where it had no row.
struct SplitInverse {
  std::optional<TriageRow> triage = std::nullopt;
  std::optional<CorrectionRow> correction = std::nullopt;
  friend bool operator==(const SplitInverse&, const SplitInverse&) = default;
};

// The other columns of a `triage_memory` row.
struct MemoryRow {
  std::string label{};
  std::int64_t count = 0;
  bool always = false;
  std::int64_t updated_at = 0;
  friend bool operator==(const MemoryRow&, const MemoryRow&) = default;
};

// One triage-memory key a correction changed, with its row as it was (none: the key had none).
struct MemoryRestore {
  std::int64_t account = 0;
  std::string scope{};  // sender, domain or list
  std::string key{};
  std::optional<MemoryRow> row = std::nullopt;
  friend bool operator==(const MemoryRestore&, const MemoryRestore&) = default;
};

// What a correction added to one `triage_stat` row.
struct StatDelta {
  std::int64_t account = 0;
  std::int64_t day = 0;
  std::string lang{};
  std::string label{};
  std::int64_t routed = 0;
  std::int64_t moved = 0;
  std::int64_t rescued = 0;
  friend bool operator==(const StatDelta&, const StatDelta&) = default;
};

struct CorrectionInverse {
  std::map<std::int64_t, SplitInverse> messages;  // by message id
  std::vector<MemoryRestore> memory{};
  std::vector<StatDelta> stats{};
  friend bool operator==(const CorrectionInverse&, const CorrectionInverse&) = default;
};

namespace undo {

// The "correction" document. Cannot fail. A confidence or weight that is not a finite number is
// written as 0, not as null, so that the document always reads back.
std::string correction_inverse_to_json(const CorrectionInverse& inverse);
[[nodiscard]] json::JsonResult<CorrectionInverse> parse_correction_inverse(std::string_view text);

// The "group" document: the member tokens as a JSON array of strings, in order.
std::string group_to_json(const std::vector<std::string>& tokens);
[[nodiscard]] json::JsonResult<std::vector<std::string>> parse_group(std::string_view text);

}  // namespace undo
}  // namespace velmorant
