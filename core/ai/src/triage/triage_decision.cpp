#include "velmorant/ai/triage/triage_decision.hpp"

#include <fmt/format.h>

#include "ai_text.hpp"
#include "velmorant/sanitize/fold.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::triage::decision {
namespace {

constexpr std::array<std::string_view, 11> kGuardWords = {
    "invoice", "contract", "payment due", "overdue", "deadline", "legal",
    "فاتور",   "عقد",      "مستحق",       "موعد نهائي", "غرامة",
};

constexpr std::array<std::string_view, 8> kOutcomeLabels = {
    "guard_invite", "guard_replied", "guard_known_sender", "guard_words",
    "routed",       "orders_disagreed", "no_answer",       "too_long",
};

constexpr std::array<std::string_view, 4> kGuardReasons = {
    "it has a calendar invitation",
    "you've replied in this thread",
    "you've written to this sender",
    "it mentions money owed, a contract or a deadline",
};

// Search folding, then lower case.
std::string fold_lower(std::string_view text) { return ai::text::lower(fold::fold_text(text)); }

bool is_word_char(char32_t c) { return c == '_' || ai::text::is_alphanumeric(c); }

bool mentions_fine(std::string_view text) {
  constexpr std::string_view kFine = "fine";
  for (std::size_t at = text.find(kFine); at != std::string_view::npos; at = text.find(kFine, at + 1)) {
    const std::size_t end = at + kFine.size();
    if (end == text.size() || !is_word_char(utf8::decode(text, end).cp)) return true;
  }
  return false;
}

// The split with the highest score; ties go to the lower split. Also whether another split shares
// the top score.
std::pair<std::size_t, bool> top_of(const std::array<float, 4>& s) {
  std::size_t top = 0;
  for (std::size_t i = 1; i < 4; ++i) {
    if (s[i] > s[top]) top = i;
  }
  bool tied = false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i != top && s[i] == s[top]) tied = true;
  }
  return {top, tied};
}

std::string_view split_display(Triage t) {
  switch (t) {
    case Triage::act: return "Act";
    case Triage::decide: return "Decide";
    case Triage::read: return "Read";
    case Triage::discard: return "Discard";
    case Triage::unsure: break;
  }
  return "Unsure";
}

std::vector<std::string_view> split_bars(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    fields.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return fields;
}

std::string memory_text(const std::optional<std::string>& reason, std::string_view split) {
  const std::string text = reason.value_or("");
  const auto fields = split_bars(text);
  if (!reason || fields[0] != "memory") return fmt::format("You've moved similar mail to {}.", split);
  const std::string_view scope_field = fields.size() > 1 ? fields[1] : std::string_view{};
  const std::string_view scope = scope_field == "domain" ? "this domain"
                                 : scope_field == "list" ? "this mailing list"
                                                         : "this sender";
  if (fields.size() > 2 && fields[2] == "always") return fmt::format("You chose Always {} for {}.", split, scope);
  return fmt::format("You've moved mail from {} to {}, so new mail goes there too.", scope, split);
}

std::string model_text(const std::optional<std::string>& reason, std::string_view split) {
  std::string_view label;
  std::string saw;
  if (reason) {
    const std::string_view r = *reason;
    const std::size_t bar = r.find('|');
    label = r.substr(0, bar);
    if (bar != std::string_view::npos && bar + 1 < r.size()) saw = fmt::format(" It saw: {}", r.substr(bar + 1));
  }
  const auto outcome = reason ? parse_outcome(label) : std::nullopt;
  if (!outcome) return fmt::format("The model put this in {}.{}", split, saw);
  switch (*outcome) {
    case TriageOutcome::routed: return fmt::format("The model read this four ways and each said {}.{}", split, saw);
    case TriageOutcome::guard_invite:
    case TriageOutcome::guard_replied:
    case TriageOutcome::guard_known_sender:
    case TriageOutcome::guard_words:
      return fmt::format("The model said Discard, but {}, so this stayed in Unsure.{}",
                         kGuardReasons[static_cast<std::size_t>(*outcome)], saw);
    case TriageOutcome::orders_disagreed:
      return fmt::format("The model's four readings disagreed, so this stayed in Unsure.{}", saw);
    case TriageOutcome::no_answer:
      return fmt::format("The model gave no clear answer, so this stayed in Unsure.{}", saw);
    case TriageOutcome::too_long:
      return fmt::format("This mail was too long for the model, so it stayed in Unsure.{}", saw);
  }
  return fmt::format("The model put this in {}.{}", split, saw);
}

}  // namespace

std::optional<TriageGuard> guard_for(const MessageFacts& facts, std::string_view subject, std::string_view body) {
  if (facts.has_invite) return TriageGuard::invite;
  if (facts.replied_in_thread) return TriageGuard::replied;
  if (facts.wrote_to_sender && !facts.bulk_header && !facts.auto_submitted) return TriageGuard::known_sender;
  std::string text(subject);
  text += ' ';
  text += body;
  const std::string folded = fold_lower(text);
  for (std::string_view word : kGuardWords) {
    if (folded.find(fold_lower(word)) != std::string::npos) return TriageGuard::words;
  }
  if (mentions_fine(folded)) return TriageGuard::words;
  return std::nullopt;
}

TriageDecision combine(const OrderSlots& slots, std::optional<TriageGuard> guard) {
  std::array<float, 4> sum{};
  int count = 0;
  for (const auto& slot : slots) {
    if (!slot) continue;
    for (std::size_t i = 0; i < 4; ++i) sum[i] += (*slot)[i];
    ++count;
  }
  if (count == 0) return {0.0f, TriageOutcome::no_answer, std::nullopt, Triage::unsure};

  std::array<float, 4> mean{};
  for (std::size_t i = 0; i < 4; ++i) mean[i] = sum[i] / static_cast<float>(count);
  std::size_t best = 0;
  for (std::size_t i = 1; i < 4; ++i) {
    if (mean[i] > mean[best]) best = i;
  }
  TriageDecision d{mean[best], TriageOutcome::routed, static_cast<Triage>(best), Triage::unsure};

  std::array<std::size_t, 4> tops{};
  for (std::size_t o = 0; o < 4; ++o) {
    if (!slots[o]) {
      d.outcome = TriageOutcome::no_answer;
      return d;
    }
    const auto [top, tied] = top_of(*slots[o]);
    if (tied) {
      d.outcome = TriageOutcome::orders_disagreed;
      return d;
    }
    tops[o] = top;
  }
  if (tops[1] != tops[0] || tops[2] != tops[0] || tops[3] != tops[0]) {
    d.outcome = TriageOutcome::orders_disagreed;
    return d;
  }
  const auto agreed = static_cast<Triage>(tops[0]);
  if (guard && agreed == Triage::discard) {
    d.outcome = static_cast<TriageOutcome>(*guard);
    return d;
  }
  d.outcome = TriageOutcome::routed;
  d.label = agreed;
  d.model_label = agreed;
  d.confidence = mean[tops[0]];
  return d;
}

std::string_view outcome_label(TriageOutcome outcome) { return kOutcomeLabels[static_cast<std::size_t>(outcome)]; }

std::optional<TriageOutcome> parse_outcome(std::string_view label) {
  for (std::size_t i = 0; i < kOutcomeLabels.size(); ++i) {
    if (kOutcomeLabels[i] == label) return static_cast<TriageOutcome>(i);
  }
  return std::nullopt;
}

std::string_view guard_reason(TriageGuard guard) { return kGuardReasons[static_cast<std::size_t>(guard)]; }

Why why(const std::optional<WhyRow>& row) {
  if (!row) return {Triage::unsure, WhySource::not_sorted, "Velmorant hasn't sorted this yet."};
  const std::string_view split = split_display(row->label);
  const std::string_view source = row->source;
  if (source == "user") return {row->label, WhySource::you, fmt::format("You moved this thread to {}.", split)};
  if (source == "pin") {
    return {row->label, WhySource::pin,
            fmt::format("You moved this thread to {} earlier, so new mail stays there unless it needs you.", split)};
  }
  if (source == "rule") return {row->label, WhySource::rule, fmt::format("Your rule put this in {}.", split)};
  if (source == "memory") return {row->label, WhySource::memory, memory_text(row->reason, split)};
  if (source == "model") return {row->label, WhySource::model, model_text(row->reason, split)};
  return {row->label, WhySource::model, fmt::format("It is in {}.", split)};
}

Why why_of_thread(const std::optional<::velmorant::DecidingTriage>& deciding) {
  if (!deciding) return why(std::nullopt);
  return why(WhyRow{deciding->row.source, deciding->row.reason, deciding->split});
}

}  // namespace velmorant::triage::decision
