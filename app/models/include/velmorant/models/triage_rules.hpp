// The rows of the triage panel's rule list (stored rules, then what triage learnt from the
// user's corrections) and the panel's small texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::models {

struct PanelRule {
  struct Rule {
    std::int64_t id = 0;
    friend bool operator==(const Rule&, const Rule&) = default;
  };
  struct Memory {
    std::int64_t account = 0;
    bindings::MemoryScope scope{};
    std::string key;
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  // What the row stands for, and what removing it removes.
  using Source = std::variant<Rule, Memory>;

  Source source;
  std::string subject;
  bool rtl = false;
  std::optional<bindings::Triage> split;  // none for a learnt entry that is not a rule yet
  std::optional<std::string> note;        // only for learnt entries that are not rules yet

  PanelRule() = default;
  explicit PanelRule(const bindings::RuleInfo& rule);
  PanelRule(const bindings::TriageMemoryEntry& memory, std::int64_t account);

  friend bool operator==(const PanelRule&, const PanelRule&) = default;
};

struct PanelRuleSourceHash {
  std::size_t operator()(const PanelRule::Source& source) const;
};

class TriageRules {
 public:
  // The split a rule sends mail to.
  [[nodiscard]] static bindings::Triage split(bindings::RuleSplit route);
  // The panel's rows for an account: its rules, then its learnt entries; a read that fails
  // gives no rows of its kind. `core` is anything with the core's rules and triageMemory.
  template <class CoreLike>
  static std::vector<PanelRule> panelRules(const CoreLike& core, std::optional<std::int64_t> account) {
    std::vector<PanelRule> rows;
    if (!account) return rows;
    auto rules = core.rules(*account);
    auto memory = core.triageMemory(*account);
    if (rules) {
      for (const bindings::RuleInfo& rule : *rules) rows.emplace_back(rule);
    }
    if (memory) {
      for (const bindings::TriageMemoryEntry& entry : *memory) rows.emplace_back(entry, *account);
    }
    return rows;
  }

  // "1 correction, no rule yet", "3 corrections, no rule yet".
  static std::string correctionsNote(std::uint32_t count);
  // "–" for none, "0%", one decimal below 9.95, none from there.
  static std::string percentText(std::optional<double> percent);
  // The statistics shown when the core gives none: 14 days, nothing counted.
  static bindings::TriageStats emptyStats();
};

}  // namespace velmorant::models
