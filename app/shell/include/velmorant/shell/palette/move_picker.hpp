// The palette's picker for moving threads to a folder or a label: the destinations the core
// offers for the account and view, filtered and ranked by what is typed, with a row that creates
// a folder or label of the typed name when the account can.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/palette/palette_picker.hpp"

namespace velmorant::shell {

class MovePicker final : public PalettePicker {
 public:
  enum class Creates { folder, label };
  using Move = std::function<void(const bindings::Destination&)>;
  using Create = std::function<void(const std::string& name)>;

  // `destinations` in the core's order (recently used first); `creates` when the account can make
  // a folder or label from here.
  MovePicker(std::vector<bindings::MoveDestination> destinations, std::optional<Creates> creates, Move move,
             Create create);

  // "Move to label…" when labels can be made or any destination is a label, else "Move to folder…".
  [[nodiscard]] std::string title() const;
  [[nodiscard]] const std::string& typed() const { return typed_; }
  void setHint(std::string hint) { hint_ = std::move(hint); }
  [[nodiscard]] const std::vector<bindings::MoveDestination>& destinations() const { return destinations_; }

  [[nodiscard]] std::string placeholder() const override { return title(); }
  [[nodiscard]] std::string hint() const override { return hint_; }
  std::vector<PickerRow> rows(std::string_view filter) override;
  [[nodiscard]] std::string emptyText(std::string_view filter) const override;
  // Alt+Return chooses like Return.
  void choose(const PickerChoice& choice, bool alternate) override;

  // The id of the row that creates a folder or label.
  static constexpr std::int64_t kCreateId = -1;

 private:
  [[nodiscard]] PickerChoice destinationRow(std::size_t position) const;
  [[nodiscard]] PickerChoice createRow() const;

  std::vector<bindings::MoveDestination> destinations_;
  std::optional<Creates> creates_;
  Move move_;
  Create create_;
  std::string typed_;
  std::string hint_;
};

}  // namespace velmorant::shell
