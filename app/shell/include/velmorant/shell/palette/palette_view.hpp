// The command palette: a panel at the top centre of the main window with a filter field, a
// context line naming what the commands act on, up to nine matching commands with their
// unavailable reasons and key caps, and a hint line. Typing filters, Up and Down move the
// selection (wrapping), Enter runs it, Esc closes; when nothing matches, Enter searches mail for
// the typed text. The same panel hosts a picker (move to, labels), eleven rows at a time.
//
// A child of the window's content, covering it and dimming it; the host shows it, calls
// `showCommands` or `showPicker`, and hides it when the palette calls `onRun`, `onSearch` or
// `onClose`: the palette never hides itself. Main thread only.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/shell/palette/palette_model.hpp"
#include "velmorant/shell/palette/palette_picker.hpp"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace velmorant::shell {

class KeyCap;
class PanelShadow;
class PickerRowView;

// One command of the palette: title, group or unavailable reason, and key cap.
class PaletteRow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 34;

  explicit PaletteRow(QWidget* parent = nullptr);

  std::function<void()> onClick;

  void configure(const PaletteModel::Item& item, bool selected);

  [[nodiscard]] bool selected() const { return selected_; }
  [[nodiscard]] QLabel* title() const { return title_; }
  [[nodiscard]] QLabel* detail() const { return detail_; }
  [[nodiscard]] KeyCap* cap() const { return cap_; }
  // The colour the title is drawn in now.
  [[nodiscard]] QColor titleColour() const;

 public Q_SLOTS:
  bool performAccessiblePress();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* title_;
  QLabel* detail_;
  KeyCap* cap_;
  bool selected_ = false;
  bool unavailable_ = false;
};

class PaletteView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCommandRows = 9;
  static constexpr int kPickerRows = 11;
  static constexpr int kPanelWidth = 620;
  static constexpr int kPanelTop = 44;
  // Below the panel: room it leaves at the view's bottom; the fewest rows it shows however short.
  static constexpr int kPanelBottom = 12;
  static constexpr int kLeastRows = 3;

  explicit PaletteView(PaletteModel model, QWidget* parent = nullptr);
  ~PaletteView() override;

  // Set once by the host.
  std::function<void(bindings::CommandId)> onRun;
  std::function<void(const std::string&)> onSearch;  // only when the host can search mail
  std::function<void()> onClose;
  std::function<void()> onFiltered;
  // Why a command cannot run now, in the host's present state.
  std::function<std::optional<std::string>(bindings::CommandId)> reason;
  // Played when a key or click can do nothing; the desktop's beep unless a test replaces it.
  std::function<void()> beep;

  // Command mode, with `filter` in the field (the caret after it).
  void showCommands(const std::string& filter, const std::string& context, bool hasTarget);
  // Picker mode: the picker's rows in place of the commands; `label` names the palette.
  void showPicker(std::shared_ptr<PalettePicker> picker, const std::string& context, const std::string& label);
  // Recomputes the list from the field's text.
  void refilter();
  // After a change behind the picker's rows (a label change, an undo): reloads them, keeping the
  // selection on the same choice. Nothing while hidden.
  void reloadPicker();

  // What the keys do.
  void move(int step);
  void run(bool alternate);

  [[nodiscard]] const PaletteModel& model() const { return model_; }
  [[nodiscard]] QLineEdit* field() const { return field_; }
  [[nodiscard]] QLabel* contextLabel() const { return context_; }
  [[nodiscard]] QLabel* noneLabel() const { return none_; }
  // The hint line keeps to one line: the panel widens for it where the view has room (up to 16
  // from each side), and where even that is short the hint drops its last clauses (between " · "),
  // whole, with the whole hint in its tooltip.
  [[nodiscard]] QLabel* hintLabel() const { return hint_; }
  [[nodiscard]] const QString& wholeHint() const { return wholeHint_; }
  [[nodiscard]] QWidget* panel() const { return panel_; }
  [[nodiscard]] const std::vector<PaletteModel::Item>& items() const { return items_; }
  [[nodiscard]] int selected() const { return selected_; }
  [[nodiscard]] int offset() const { return offset_; }
  // How many rows the panel shows at most at the view's height (commands or picker rows).
  [[nodiscard]] int shownRows() const { return shownRows_; }
  [[nodiscard]] const std::vector<PickerRow>& pickItems() const { return pickItems_; }
  [[nodiscard]] const std::shared_ptr<PalettePicker>& picker() const { return picker_; }
  [[nodiscard]] PaletteRow* commandRow(int slot) const { return rows_.at(static_cast<std::size_t>(slot)); }
  [[nodiscard]] PickerRowView* pickerRow(int slot) const { return pickRows_.at(static_cast<std::size_t>(slot)); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void renderList();
  void renderPickerRows();
  void rebuildPickerRows(std::optional<std::int64_t> keep);
  void clickCommand(int slot);
  void clickPicker(int slot);
  void placePanel();
  void setHint(const QString& text);
  void fitHint();
  [[nodiscard]] int hintWidth(const QString& text) const;
  [[nodiscard]] int panelWidth() const;
  [[nodiscard]] int rowsThatFit(int rowHeight, int most) const;
  void playBeep();
  [[nodiscard]] std::vector<std::size_t> choiceIndices() const;

  PaletteModel model_;
  QWidget* panel_;
  QLineEdit* field_;
  QLabel* context_;
  QVBoxLayout* list_;
  QLabel* none_;
  QLabel* hint_;
  QString wholeHint_;
  std::array<PaletteRow*, kCommandRows> rows_{};
  std::array<PickerRowView*, kPickerRows> pickRows_{};
  std::vector<PaletteModel::Item> items_;
  int selected_ = 0;
  bool hasTarget_ = false;
  std::shared_ptr<PalettePicker> picker_;
  std::vector<PickerRow> pickItems_;
  int offset_ = 0;
  int shownRows_ = kCommandRows;  // the rows shown at most, as many as the view has room for
  std::unique_ptr<PanelShadow> shadow_;
};

}  // namespace velmorant::shell
