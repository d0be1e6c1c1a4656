// The settings window: one non-resizable window holding the four panes as tabs of a toolbar
// (General, Accounts, Labels, Intelligence) over a stacked widget. Made once, on the first
// request; every later request shows the same window with its panes read again. Switching tabs
// fits the window to the pane, keeping its top edge and its middle.
#pragma once

#include <QString>
#include <QWidget>

class QHideEvent;

#include <cstdint>
#include <functional>
#include <optional>

class QButtonGroup;
class QStackedWidget;
class QToolButton;

namespace velmorant::shell {

class AccountsPane;
class GeneralPane;
class IntelligencePane;
class LabelsPane;

class SettingsWindow final : public QWidget {
  Q_OBJECT

 public:
  enum class Pane { general = 0, accounts = 1, labels = 2, intelligence = 3 };
  // A tab index as a pane; none outside 0–3.
  [[nodiscard]] static std::optional<Pane> paneFromIndex(int index);
  // The symbol of a pane's tab: "gearshape", "person.crop.circle", "tag", "sparkles".
  [[nodiscard]] static QString tabSymbol(Pane pane);
  // The side of a tab's symbol, in points.
  static constexpr int kTabSymbolSize = 22;

  // The window takes the panes (they become its children).
  SettingsWindow(GeneralPane* general, AccountsPane* accounts, LabelsPane* labels, IntelligencePane* intelligence,
                 QWidget* parent = nullptr);

  // Selects `pane` (none keeps the current tab), reads the panes again (the Accounts and Labels
  // panes show `account` when given), centres the window the first time and brings it forward.
  void show(std::optional<Pane> pane, std::optional<std::int64_t> account);
  using QWidget::show;

  // The window was closed (by its keys, the desktop's close button or the program).
  std::function<void()> onClosed;
  // Ctrl+Q in the window: the program's Quit, as from the mail window's menu.
  std::function<void()> onQuit;

  void selectTab(Pane pane);
  // The window takes the shown pane's size, keeping its top edge and its middle; nothing when it
  // has it already.
  void fitToPane();
  [[nodiscard]] Pane currentPane() const;
  [[nodiscard]] QToolButton* tab(Pane pane) const;
  [[nodiscard]] QStackedWidget* stack() const { return stack_; }
  [[nodiscard]] GeneralPane& general() const { return *general_; }
  [[nodiscard]] AccountsPane& accounts() const { return *accounts_; }
  [[nodiscard]] LabelsPane& labels() const { return *labels_; }
  [[nodiscard]] IntelligencePane& intelligence() const { return *intelligence_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void tabSelected(int index);
  void tintTabs();

  GeneralPane* general_;
  AccountsPane* accounts_;
  LabelsPane* labels_;
  IntelligencePane* intelligence_;
  QWidget* toolbar_ = nullptr;
  QButtonGroup* tabs_;
  QStackedWidget* stack_;
};

}  // namespace velmorant::shell
