#include "velmorant/shell/labels/label_picker.hpp"

#include <QString>

#include <algorithm>
#include <array>

#include "text/text_match.hpp"
#include "text/unicode_text.hpp"
#include "velmorant/shell/theme/theme.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::shell::labels {
namespace {

using State = PickerChoice::State;

// Text for filtering: accents taken off (decomposed, marks dropped) and case folded.
std::string folded(std::string_view text) {
  const QString decomposed =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).normalized(QString::NormalizationForm_D);
  QString bare;
  bare.reserve(decomposed.size());
  for (const QChar c : decomposed) {
    if (!c.isMark()) bare.append(c);
  }
  return bare.toCaseFolded().toStdString();
}

std::string stateText(State state, std::uint32_t count, int threads) {
  switch (state) {
    case State::off:
      return "not applied";
    case State::on:
      return threads < 2 ? "on this thread" : "on all " + std::to_string(threads) + " threads";
    case State::mixed:
      return "on " + std::to_string(count) + " of " + std::to_string(threads) + " threads";
  }
  return {};
}

int stateRank(State state) { return state == State::on ? 0 : state == State::mixed ? 1 : 2; }

}  // namespace

LabelPicker::LabelPicker(int threadCount, const bindings::LabelList& catalogue, ReadUse readUse, Apply apply,
                         std::optional<Provider> provider, ReadList readList, Create create)
    : threadCount_(std::max(1, threadCount)),
      readUse_(std::move(readUse)),
      apply_(std::move(apply)),
      provider_(std::move(provider)),
      readList_(std::move(readList)),
      create_(std::move(create)) {
  this->readUse();
  load(catalogue);
}

std::string LabelPicker::placeholder() const { return "Filter or create a label…"; }

std::string LabelPicker::hint() const {
  return create_ ? "↑↓ choose · Enter add or remove · Alt+Enter create a Velmorant label · Esc close"
                 : "↑↓ choose · Enter add or remove · Esc close";
}

void LabelPicker::load(const bindings::LabelList& catalogue) {
  labels_.clear();
  foldedNames_.clear();
  loweredNames_.clear();
  for (const auto& label : catalogue.labels) {
    if (label.scope == bindings::LabelScope::system) continue;
    labels_.push_back(label);
    foldedNames_.push_back(folded(label.name));
    loweredNames_.push_back(text::lower(label.name));
  }
  groups_.clear();
  groupOrder_.clear();
  for (const auto& group : catalogue.groups) {
    // A repeated group id keeps its first entry and its first place.
    if (groups_.emplace(group.id, group).second && !group.system) groupOrder_.push_back(group.id);
  }
}

std::unordered_map<std::int64_t, std::uint32_t> LabelPicker::useCounts(const std::vector<bindings::LabelUse>& uses) {
  std::unordered_map<std::int64_t, std::uint32_t> counts;
  for (const auto& use : uses) counts.emplace(use.label, use.threads);
  return counts;
}

void LabelPicker::readUse() { use_ = useCounts(readUse_ ? readUse_() : std::vector<bindings::LabelUse>{}); }

PickerChoice::State LabelPicker::state(std::int64_t label) const {
  const auto found = use_.find(label);
  const std::uint32_t count = found == use_.end() ? 0 : found->second;
  if (count == 0) return State::off;
  return count < static_cast<std::uint32_t>(threadCount_) ? State::mixed : State::on;
}

std::vector<PickerRow> LabelPicker::rows(std::string_view filter) {
  query_ = std::string(filter);
  const std::string_view trimmed = trim_spaces_and_tabs(filter);
  const std::string needle = folded(trimmed);

  // One section per group of the user's, in order, then "No group" at the end.
  std::unordered_map<std::int64_t, std::size_t> sectionOf;
  for (std::size_t i = 0; i < groupOrder_.size(); ++i) sectionOf.emplace(groupOrder_[i], i);
  const std::size_t ungrouped = groupOrder_.size();
  std::vector<std::vector<std::size_t>> sections(groupOrder_.size() + 1);
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    if (!needle.empty() && foldedNames_[i].find(needle) == std::string::npos) continue;
    std::size_t section = ungrouped;
    if (labels_[i].group) {
      if (const auto found = sectionOf.find(*labels_[i].group); found != sectionOf.end()) section = found->second;
    }
    sections[section].push_back(i);
  }
  const bool headers = std::any_of(sections.begin(), sections.end() - 1, [](const auto& s) { return !s.empty(); });

  std::vector<PickerRow> rows;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    auto& members = sections[s];
    if (members.empty()) continue;
    const bindings::LabelGroupInfo* group = nullptr;
    if (s != ungrouped) {
      const auto found = groups_.find(groupOrder_[s]);
      if (found != groups_.end()) group = &found->second;
    }
    if (headers) {
      PickerRow::Header header{"No group", std::nullopt};
      if (group) header = {group->name, group->exclusive ? std::optional<std::string>("one per thread") : std::nullopt};
      rows.push_back({header});
    }
    std::stable_sort(members.begin(), members.end(), [this](std::size_t a, std::size_t b) {
      return stateRank(state(labels_[a].id)) < stateRank(state(labels_[b].id));
    });
    for (const std::size_t i : members) rows.push_back({choice(labels_[i], group)});
  }
  for (auto& row : createRows(trimmed)) rows.push_back(std::move(row));
  return rows;
}

PickerChoice LabelPicker::choice(const bindings::LabelInfo& label, const bindings::LabelGroupInfo* group) const {
  const State s = state(label.id);
  const auto found = use_.find(label.id);
  const std::uint32_t count = found == use_.end() ? 0 : found->second;
  const bool exclusive = group && group->exclusive;
  const bool local = label.scope == bindings::LabelScope::local;
  PickerChoice row;
  row.id = label.id;
  row.title = label.name;
  row.mark = exclusive ? PickerChoice::Mark::radio(s) : PickerChoice::Mark::check(s);
  row.dot = Theme::labelChip(label.colour).dot;
  if (local) row.tag = "Velmorant only";
  if (s == State::mixed) row.note = "on " + std::to_string(count) + " of " + std::to_string(threadCount_);
  row.selectedNote = s == State::on ? "Enter remove" : "Enter add";
  row.spoken = label.name;
  if (local) row.spoken += ", Velmorant only";
  if (exclusive) row.spoken += ", one of " + group->name;
  row.spoken += ", " + stateText(s, count, threadCount_);
  return row;
}

std::vector<PickerRow> LabelPicker::createRows(std::string_view trimmed) const {
  if (!create_ || !provider_ || trimmed.empty()) return {};
  const std::string lowered = text::lower(trimmed);
  if (std::find(loweredNames_.begin(), loweredNames_.end(), lowered) != loweredNames_.end()) return {};
  const std::string name(trimmed);
  PickerChoice server;
  server.id = kCreateId;
  server.title = "Create label “" + name + "”";
  server.note = provider_->name + " " + provider_->noun + " · in the mailbox";
  server.spoken = "Create label " + name + ", a " + provider_->name + " " + provider_->noun;
  PickerChoice local;
  local.id = kCreateLocalId;
  local.title = "Create local label “" + name + "”";
  local.note = "Velmorant only · Alt+Enter";
  local.spoken = "Create local label " + name + ", Velmorant only";
  return {{server}, {local}};
}

std::string LabelPicker::emptyText(std::string_view filter) const {
  if (labels_.empty()) return "This account has no labels yet.";
  return "No label matches “" + std::string(filter) + "”.";
}

void LabelPicker::choose(const PickerChoice& choice, bool alternate) {
  const std::string trimmed(trim_spaces_and_tabs(query_));
  const bool creatable = !createRows(trimmed).empty();
  if (choice.id < 0) {
    if (creatable && (choice.id == kCreateId || choice.id == kCreateLocalId)) {
      create(trimmed, alternate || choice.id == kCreateLocalId);
    }
    return;
  }
  if (alternate && creatable) {
    create(trimmed, true);
    return;
  }
  // A label no longer in the catalogue (removed since the rows were built) is left alone.
  const bool known = std::any_of(labels_.begin(), labels_.end(), [&](const auto& l) { return l.id == choice.id; });
  if (!known) return;
  if (apply_) apply_(choice.id, state(choice.id) != State::on);
  readUse();
}

void LabelPicker::create(std::string_view trimmed, bool local) {
  if (!create_) return;
  const std::optional<std::int64_t> id = create_(std::string(trimmed), local);
  if (!id) return;
  if (readList_) {
    if (auto catalogue = readList_()) load(*catalogue);
  }
  if (apply_) apply_(*id, true);
  readUse();
}

void LabelPicker::reload() {
  if (readList_) {
    if (auto catalogue = readList_()) load(*catalogue);
  }
  readUse();
}

}  // namespace velmorant::shell::labels
