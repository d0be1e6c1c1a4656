// The keyboard shortcut sheet: an overlay dimming the window's content with a centred panel that
// lists the catalogue's key bindings in four columns (Navigate, Triage, Write, and Find, view and
// mailbox), built entirely from the command registry the key handling matches with. Commands in
// catalogue order; a command without a binding is left out; at most two key caps per row.
//
// A child of the window's content. The keys that close it ("?" and Esc) belong to the window's key
// handling; a click beside the panel calls `onClose`. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "velmorant/shell/commands/command_registry.hpp"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace velmorant::shell {

class ShortcutSheetView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPanelWidth = 1000;
  static constexpr int kSideRoom = 32;

  struct Column {
    const char* title;
    std::vector<bindings::CommandGroup> groups;
  };
  // The four columns, in order; help commands appear in none.
  [[nodiscard]] static const std::vector<Column>& columns();

  // One listed command, as a test or a reader of the sheet sees it.
  struct Row {
    bindings::CommandId id;
    std::string title;
    std::vector<std::string> caps;  // the key caps shown: at most two
    std::string spoken;             // "Title: E or Ctrl+Del or …" with every key
    bool unavailable = false;
    std::string toolTip;  // the reason when unavailable
  };
  // The rows of each column, in catalogue order.
  [[nodiscard]] static std::vector<std::vector<Row>> rows(const CommandRegistry& registry);

  explicit ShortcutSheetView(const CommandRegistry& registry, QWidget* parent = nullptr);

  std::function<void()> onClose;

  [[nodiscard]] QWidget* panel() const { return panel_; }
  // The area the columns scroll in when the window is too low for every row.
  [[nodiscard]] QScrollArea* scrollArea() const { return scroll_; }
  // The row widgets of a column (title label, key caps), for tests.
  [[nodiscard]] const std::vector<std::vector<QWidget*>>& rowWidgets() const { return rowWidgets_; }

 protected:
  // Escape or ? closes the sheet when a key reaches it rather than the window's keys.
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placePanel();
  // Puts the columns `perLine` to a line.
  void arrangeColumns(int perLine);
  // What a row needs for its title on one line and all its caps.
  static int neededWidth(const QWidget& line);
  // A row too narrow for its whole title and both key caps shows its first cap only (its spoken
  // text still names every key).
  static void fitCaps(QWidget& line);

  QWidget* panel_;
  QHBoxLayout* head_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* columns_ = nullptr;
  QGridLayout* grid_ = nullptr;
  // The columns' layouts and their shares of the width; side by side where they fit, else two to
  // a line.
  std::vector<QVBoxLayout*> columnLayouts_;
  std::vector<int> columnWeights_;
  int perLine_ = 0;
  QLabel* footer_ = nullptr;
  std::vector<std::vector<QWidget*>> rowWidgets_;
};

}  // namespace velmorant::shell
