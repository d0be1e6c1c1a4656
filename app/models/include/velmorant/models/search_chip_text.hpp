// The search bar's texts for a reading of a typed search: one title per chip and, for a sender
// or recipient chip, whom the typed name matched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::models {

class SearchChipText {
 public:
  static std::string title(const bindings::SearchChipValue& value, const std::vector<bindings::PeopleNote>& people,
                           std::int64_t nowMs);
  static std::optional<std::string> peopleNote(const bindings::SearchChipValue& value,
                                               const std::vector<bindings::PeopleNote>& people);

  static std::string fileKindTitle(bindings::FileKind kind);
  static std::string roleTitle(bindings::ContainerRole role);
  // untilMs is exclusive: a range ending at midnight shows the day before.
  static std::string dateTitle(std::optional<std::int64_t> sinceMs, std::optional<std::int64_t> untilMs,
                               std::int64_t nowMs);
  static std::string dayText(std::int64_t ms, std::int64_t nowMs);
  static std::string personText(const std::string& typed, bindings::PeopleField field,
                                const std::vector<bindings::PeopleNote>& people);
};

}  // namespace velmorant::models
