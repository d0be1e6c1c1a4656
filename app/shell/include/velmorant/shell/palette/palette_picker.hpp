// What the command palette shows in place of its commands while a picker is open (move to a
// folder, add a label): the picker turns the typed filter into rows, says what to show when
// nothing matches, and acts on the choice. The palette owns the field, the selection and the keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmorant/shell/theme/theme_colour.hpp"

namespace velmorant::shell {

struct PickerChoice {
  enum class State { off, on, mixed };
  // A check box, a radio button or nothing at the row's leading edge.
  struct Mark {
    enum class Kind { none, check, radio };
    Kind kind = Kind::none;
    State state = State::off;
    static Mark none() { return {}; }
    static Mark check(State state) { return {Kind::check, state}; }
    static Mark radio(State state) { return {Kind::radio, state}; }
    friend bool operator==(const Mark&, const Mark&) = default;
  };

  std::int64_t id = 0;  // the picker's own identity of the choice; negative ids are its own rows
  std::string title;
  Mark mark;
  std::optional<ThemeColour> dot;  // a filled circle before the title
  std::optional<std::string> tag;
  std::string note;          // at the trailing edge; empty for none
  std::string selectedNote;  // in the note's place while the row is selected and the note is empty
  std::string spoken;        // the row's whole accessible name
  std::optional<std::string> symbol;  // an icon name (the folder icons' names)
  friend bool operator==(const PickerChoice&, const PickerChoice&) = default;
};

struct PickerRow {
  struct Header {
    std::string title;
    std::optional<std::string> note;
    friend bool operator==(const Header&, const Header&) = default;
  };
  std::variant<Header, PickerChoice> value;
  [[nodiscard]] const PickerChoice* choice() const { return std::get_if<PickerChoice>(&value); }
  friend bool operator==(const PickerRow&, const PickerRow&) = default;
};

class PalettePicker {
 public:
  virtual ~PalettePicker() = default;
  // The filter field's placeholder and accessible name while the picker is shown.
  [[nodiscard]] virtual std::string placeholder() const = 0;
  // The line under the rows: the keys the picker understands.
  [[nodiscard]] virtual std::string hint() const = 0;
  // The rows for the filter exactly as typed, in display order; choice ids are distinct.
  virtual std::vector<PickerRow> rows(std::string_view filter) = 0;
  // Shown when the rows hold no choice.
  [[nodiscard]] virtual std::string emptyText(std::string_view filter) const = 0;
  // Acts on the choice; `alternate` is the second way of choosing (Alt+Return).
  virtual void choose(const PickerChoice& choice, bool alternate) = 0;
  // Reads again whatever the rows are built from.
  virtual void reload() {}
};

}  // namespace velmorant::shell
