#include "velmorant/models/triage_rules.hpp"

#include <fmt/format.h>

namespace velmorant::models {
namespace {

void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

bindings::Triage TriageRules::split(bindings::RuleSplit route) {
  switch (route) {
    case bindings::RuleSplit::act: return bindings::Triage::act;
    case bindings::RuleSplit::decide: return bindings::Triage::decide;
    case bindings::RuleSplit::read: return bindings::Triage::read;
    case bindings::RuleSplit::discard: break;
  }
  return bindings::Triage::discard;
}

PanelRule::PanelRule(const bindings::RuleInfo& rule)
    : source(Rule{rule.id}), subject(rule.description), rtl(false), split(TriageRules::split(rule.route)) {}

PanelRule::PanelRule(const bindings::TriageMemoryEntry& memory, std::int64_t account)
    : source(Memory{account, memory.scope, memory.key}), subject(memory.subject), rtl(memory.rtl) {
  if (memory.isRule) {
    split = memory.label;
  } else {
    note = TriageRules::correctionsNote(memory.corrections);
  }
}

std::size_t PanelRuleSourceHash::operator()(const PanelRule::Source& source) const {
  std::size_t seed = 0;
  if (const auto* rule = std::get_if<PanelRule::Rule>(&source)) {
    combine(seed, 0);
    combine(seed, std::hash<std::int64_t>{}(rule->id));
  } else {
    const auto& memory = std::get<PanelRule::Memory>(source);
    combine(seed, 1);
    combine(seed, std::hash<std::int64_t>{}(memory.account));
    combine(seed, static_cast<std::size_t>(memory.scope));
    combine(seed, std::hash<std::string>{}(memory.key));
  }
  return seed;
}

std::string TriageRules::correctionsNote(std::uint32_t count) {
  return std::to_string(count) + " correction" + (count == 1 ? "" : "s") + ", no rule yet";
}

std::string TriageRules::percentText(std::optional<double> percent) {
  if (!percent) return "\u2013";
  if (*percent == 0) return "0%";
  if (*percent < 9.95) return fmt::format("{:.1f}%", *percent);
  return fmt::format("{:.0f}%", *percent);
}

bindings::TriageStats TriageRules::emptyStats() {
  bindings::TriageStats stats;
  stats.days = 14;
  return stats;
}

}  // namespace velmorant::models
