// What the inbox list shows: one of the five triage splits, or the whole inbox. The splits have a
// fixed cycle order (Act, Decide, Read, Discard, Unsure): the order of the split bar's tabs and
// of the next-split and previous-split commands.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell::sidebar {

class InboxSplit {
 public:
  // The whole inbox, not divided.
  constexpr InboxSplit() = default;
  static constexpr InboxSplit all() { return InboxSplit(); }
  static constexpr InboxSplit split(bindings::Triage triage) { return InboxSplit(triage); }

  [[nodiscard]] constexpr bool isAll() const { return !triage_.has_value(); }
  [[nodiscard]] constexpr std::optional<bindings::Triage> triage() const { return triage_; }
  // "Act", "Decide", "Read", "Discard", "Unsure", or "All".
  [[nodiscard]] std::string title() const;

  // The five splits in cycle order; `all` is not one of them.
  [[nodiscard]] static const std::array<InboxSplit, 5>& cycle();
  // The split `steps` places from `from` in the cycle, wrapping at both ends; `all` sits just
  // before the cycle's first place, so one step forward from it is Act and one back is Unsure.
  [[nodiscard]] static InboxSplit stepped(int steps, InboxSplit from);

  friend constexpr bool operator==(const InboxSplit&, const InboxSplit&) = default;

 private:
  constexpr explicit InboxSplit(bindings::Triage triage) : triage_(triage) {}
  std::optional<bindings::Triage> triage_;
};

}  // namespace velmorant::shell::sidebar

template <>
struct std::hash<velmorant::shell::sidebar::InboxSplit> {
  std::size_t operator()(const velmorant::shell::sidebar::InboxSplit& split) const noexcept {
    const auto triage = split.triage();
    return triage ? static_cast<std::size_t>(*triage) + 1 : 0;
  }
};
