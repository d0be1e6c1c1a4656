#include "velmorant/shell/palette/palette_model.hpp"

#include <algorithm>
#include <map>

#include "text/text_match.hpp"

namespace velmorant::shell {

using bindings::CommandGroup;
using bindings::CommandId;

// A catalogue entry's title and aliases, ready for matching.
struct PaletteModel::Prepared {
  MatchText title;
  std::vector<MatchText> aliases;
};

namespace {

// The first rule that holds gives the score; none is no match.
std::optional<int> score(const MatchQuery& query, const MatchText& title,
                         const std::vector<MatchText>& aliases) {
  if (query.empty()) return 0;
  if (title.startsWith(query)) return 100;
  if (title.wordStartsWith(query)) return 80;
  if (title.contains(query)) return 60;
  for (const auto& alias : aliases) {
    if (alias.startsWith(query)) return 50;
  }
  if (title.containsInOrder(query)) return 20;
  return std::nullopt;
}

}  // namespace

PaletteModel::PaletteModel(CommandRegistry registry) : registry_(std::move(registry)) {
  prepared_.reserve(registry_.commands().size());
  for (const auto& command : registry_.commands()) {
    Prepared entry{MatchText(command.title), {}};
    for (const auto& alias : command.aliases) entry.aliases.emplace_back(alias);
    prepared_.push_back(std::move(entry));
  }
}

PaletteModel::~PaletteModel() = default;
PaletteModel::PaletteModel(PaletteModel&&) noexcept = default;
PaletteModel& PaletteModel::operator=(PaletteModel&&) noexcept = default;

std::vector<PaletteModel::Item> PaletteModel::items(std::string_view typed, bool hasTarget, int limit,
                                                    const Reason& reason) const {
  if (limit <= 0) return {};
  const MatchQuery query(typed);
  const auto& commands = registry_.commands();

  struct Kept {
    std::size_t position;
    int score;
    bool blocked;
    std::optional<std::string> reason;
  };
  std::vector<Kept> kept;
  for (std::size_t position = 0; position < commands.size(); ++position) {
    if (auto found = score(query, prepared_[position].title, prepared_[position].aliases)) {
      kept.push_back({position, *found, false, std::nullopt});
    }
  }
  // The caller's reasons, asked once per matching command in catalogue order.
  for (auto& entry : kept) {
    if (reason) entry.reason = reason(commands[entry.position].id);
    entry.blocked = commands[entry.position].unavailable.has_value() || entry.reason.has_value();
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.blocked != b.blocked) return !a.blocked;
    return a.score > b.score;
  });
  if (kept.size() > static_cast<std::size_t>(limit)) kept.resize(static_cast<std::size_t>(limit));

  std::vector<Item> items;
  items.reserve(kept.size());
  for (auto& entry : kept) {
    const auto& command = commands[entry.position];
    Item item{command.id, command.title, groupLabel(command.group), registry_.key(command.id), std::nullopt};
    if (command.unavailable) {
      item.disabledReason = command.unavailable;
    } else if (entry.reason) {
      item.disabledReason = std::move(entry.reason);
    } else if (command.needsThreads && !hasTarget) {
      item.disabledReason = "Select a thread first";
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string PaletteModel::groupLabel(CommandGroup group) {
  switch (group) {
    case CommandGroup::navigate: return "Go";
    case CommandGroup::triage: return "Triage";
    case CommandGroup::write: return "Write";
    case CommandGroup::find: return "Find";
    case CommandGroup::view: return "View";
    case CommandGroup::ai: return "AI";
    case CommandGroup::mailbox: return "Mailbox";
    case CommandGroup::help: break;
  }
  return "Help";
}

}  // namespace velmorant::shell
