#include "velmorant/shell/sidebar/inbox_split.hpp"

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::sidebar {

std::string InboxSplit::title() const { return triage_ ? Theme::triageName(*triage_) : "All"; }

const std::array<InboxSplit, 5>& InboxSplit::cycle() {
  using bindings::Triage;
  static constexpr std::array<InboxSplit, 5> order{split(Triage::act), split(Triage::decide), split(Triage::read),
                                                   split(Triage::discard), split(Triage::unsure)};
  return order;
}

InboxSplit InboxSplit::stepped(int steps, InboxSplit from) {
  const auto& order = cycle();
  // The whole inbox sits between the cycle's last place and its first: forward from it starts at
  // Act, back from it at Unsure.
  int position = steps > 0 ? -1 : 0;
  for (int i = 0; i < static_cast<int>(order.size()); ++i) {
    if (order[static_cast<std::size_t>(i)] == from) position = i;
  }
  const int count = static_cast<int>(order.size());
  const int remainder = steps % count;  // truncating: keeps the sign of `steps`
  return order[static_cast<std::size_t>((position + remainder + count) % count)];
}

}  // namespace velmorant::shell::sidebar
