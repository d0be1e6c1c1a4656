// The command palette's rows for what the user typed: which commands match, best first, under
// which group label, with which key, and why a command that cannot run now cannot. The palette
// asks again on every change of the typed text; the model keeps nothing between calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/shell/commands/command_registry.hpp"

namespace velmorant::shell {


class PaletteModel {
 public:
  struct Item {
    bindings::CommandId id{};
    std::string title;
    std::string group;                          // "Go", "Triage", "Write", …
    std::optional<std::string> keys;            // the command's first key
    std::optional<std::string> disabledReason;  // why the row cannot run now
    friend bool operator==(const Item&, const Item&) = default;
  };
  // The caller's veto: a text for a command that cannot run in its present state.
  using Reason = std::function<std::optional<std::string>(bindings::CommandId)>;

  explicit PaletteModel(CommandRegistry registry);
  ~PaletteModel();
  PaletteModel(PaletteModel&&) noexcept;
  PaletteModel& operator=(PaletteModel&&) noexcept;

  [[nodiscard]] const CommandRegistry& registry() const { return registry_; }

  // At most `limit` rows (none for a limit of 0 or below), best first. `hasTarget` tells whether
  // there are threads for commands that act on threads; `reason` is asked once for each matching
  // command, in catalogue order.
  [[nodiscard]] std::vector<Item> items(std::string_view query, bool hasTarget, int limit, const Reason& reason) const;

  // "Go", "Triage", "Write", "Find", "View", "AI", "Mailbox", "Help".
  [[nodiscard]] static std::string groupLabel(bindings::CommandGroup group);

 private:
  struct Prepared;
  CommandRegistry registry_;
  std::vector<Prepared> prepared_;  // by catalogue position
};

}  // namespace velmorant::shell
