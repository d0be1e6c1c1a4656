#include "velmorant/shell/commands/command_registry.hpp"

#include <algorithm>

#include "text/unicode_text.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;
using bindings::KeyBinding;
using bindings::KeyContext;

bool admits(KeyContext context, FocusContext focus) {
  switch (context) {
    case KeyContext::anywhere: return true;
    case KeyContext::list: return focus == FocusContext::list;
    case KeyContext::thread: return focus == FocusContext::thread;
    case KeyContext::listOrThread: return focus == FocusContext::list || focus == FocusContext::thread;
    case KeyContext::compose: return focus == FocusContext::compose;
  }
  return false;
}

// How plain a binding is: a chord, a named key and a modifier other than shift each add, and so
// does shift held with a letter, a number or a named key (with any other character it is part of
// the character). Ties keep the catalogue's order.
int weight(const KeyBinding& binding) {
  int weight = binding.prefix ? 1 : 0;
  const bool named = binding.chord.key.size() > 1 && !text::isOneCharacter(binding.chord.key);
  if (named) weight += 1;
  if (binding.chord.command || binding.chord.option || binding.chord.control) weight += 2;
  if (binding.chord.shift && (named || text::isAlphanumeric(text::firstScalar(binding.chord.key)))) weight += 1;
  return weight;
}

}  // namespace

CommandRegistry::CommandRegistry(std::vector<bindings::CommandInfo> commands, std::vector<KeyBinding> bindings)
    : commands_(std::move(commands)), bindings_(std::move(bindings)) {
  for (const auto& command : commands_) byId_.try_emplace(command.id, command);  // the first entry stays
}

CommandRegistry CommandRegistry::fromCore() { return CommandRegistry(bindings::commands(), bindings::keyBindings()); }

const bindings::CommandInfo* CommandRegistry::commandAt(long long position) const {
  if (position < 0 || position >= static_cast<long long>(commands_.size())) return nullptr;
  return &commands_[static_cast<std::size_t>(position)];
}

const bindings::CommandInfo* CommandRegistry::info(CommandId id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandRegistry::keys(CommandId id) const {
  std::vector<const KeyBinding*> found;
  for (const auto& binding : bindings_) {
    if (binding.command == id) found.push_back(&binding);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const KeyBinding* a, const KeyBinding* b) { return weight(*a) < weight(*b); });
  std::vector<std::string> displays;
  displays.reserve(found.size());
  for (const auto* binding : found) displays.push_back(binding->display);
  return displays;
}

std::optional<std::string> CommandRegistry::key(CommandId id) const {
  auto all = keys(id);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::optional<std::string> CommandRegistry::availableKey(CommandId id) const {
  if (const auto* command = info(id); command != nullptr && command->unavailable) return std::nullopt;
  return key(id);
}

CommandRegistry::Match CommandRegistry::match(const KeyStroke& stroke, const std::optional<std::string>& prefix,
                                              FocusContext focus) const {
  // For one character that is not a letter, mark or number, shift is part of the character.
  const bool compareShift = !(text::isOneCharacter(stroke.key) && !text::isAlphanumeric(text::firstScalar(stroke.key)));
  for (const auto& binding : bindings_) {
    if (binding.prefix.has_value() != prefix.has_value()) continue;
    if (prefix && *binding.prefix != *prefix) continue;
    const auto& chord = binding.chord;
    if (chord.key != stroke.key) continue;
    if (chord.command != stroke.command || chord.option != stroke.option || chord.control != stroke.control) continue;
    if (compareShift && chord.shift != stroke.shift) continue;
    if (!admits(binding.context, focus)) continue;
    return Match::command(binding.command);
  }
  // A pending chord never leads to another; a bare key may start one.
  if (prefix || stroke.command || stroke.shift || stroke.option || stroke.control) return Match::none();
  for (const auto& binding : bindings_) {
    if (binding.prefix && *binding.prefix == stroke.key) return Match::prefix(stroke.key);
  }
  return Match::none();
}

std::optional<std::string> CommandRegistry::chordHint(const std::string& prefix) const {
  static constexpr std::string_view kGoTo = "Go to ";
  std::string entries;
  for (const auto& binding : bindings_) {
    if (!binding.prefix || *binding.prefix != prefix) continue;
    const auto* command = info(binding.command);
    if (command == nullptr) continue;
    std::string label = command->title;
    if (label.starts_with(kGoTo)) label = text::lower(std::string_view(label).substr(kGoTo.size()));
    if (!entries.empty()) entries += " · ";
    entries += text::upper(binding.chord.key) + " " + label;
  }
  if (entries.empty()) return std::nullopt;
  return text::upper(prefix) + " then " + entries;
}

std::optional<bindings::KeyChord> CommandRegistry::menuChord(CommandId id) const {
  for (const auto& binding : bindings_) {
    if (binding.command == id && !binding.prefix && (binding.chord.command || binding.chord.control)) {
      return binding.chord;
    }
  }
  return std::nullopt;
}

std::vector<SelectionHint> CommandRegistry::selectionHints() const {
  std::vector<SelectionHint> hints;
  if (auto key = availableKey(CommandId::archive)) hints.push_back({*key, "archive"});
  if (auto key = availableKey(CommandId::snooze)) hints.push_back({*key, "snooze"});
  auto act = availableKey(CommandId::moveToAct);
  auto discard = availableKey(CommandId::moveToDiscard);
  if (act && discard) hints.push_back({*act + "–" + *discard, "move"});
  if (auto key = availableKey(CommandId::back)) hints.push_back({*key, "clear"});
  return hints;
}

std::string CommandRegistry::sendKey() const { return key(CommandId::send).value_or(std::string()); }

}  // namespace velmorant::shell
