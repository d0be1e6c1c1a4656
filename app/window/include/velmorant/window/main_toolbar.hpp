// The window's fixed toolbar: a button that shows or hides the sidebar, the search field in the
// middle, a "Commands" button that opens the command palette and a "Compose" button. Clicks become
// commands for the window; every edit of the search field and its few special keys go to the
// window's search handling. Titles, tooltips and key hints come from the command registry, so that
// they match the menus and the palette. Main thread only.
#pragma once

#include <QToolBar>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/shell/commands/command_registry.hpp>
#include <velmorant/shell/commands/key_stroke.hpp>

class QLineEdit;
class QToolButton;

namespace velmorant::window {

class MainToolbar final : public QToolBar {
  Q_OBJECT

 public:
  static constexpr int kSearchWidth = 480;

  // A special key typed in the search field.
  struct SearchKey {
    enum class Kind { modifiedReturn, cancel, commit, down };
    Kind kind = Kind::commit;
    std::optional<shell::KeyStroke> stroke;  // for modifiedReturn
    friend bool operator==(const SearchKey&, const SearchKey&) = default;
  };

  explicit MainToolbar(std::shared_ptr<const shell::CommandRegistry> registry, QWidget* parent = nullptr);

  std::function<void(bindings::CommandId)> onCommand;
  std::function<void(const QString&)> onSearchText;
  std::function<bool(const SearchKey&)> onSearchKey;

  // The registry's title of the command, then " (" + its first key + ")" when it has one.
  [[nodiscard]] QString tooltip(bindings::CommandId command) const;
  // Recolours the compose button for the account's accent.
  void refreshComposeTint();
  // Recolours every symbol and the compose button for the appearance now (done on every change
  // of appearance).
  void refreshTints();

  [[nodiscard]] QLineEdit* searchField() const { return searchField_; }
  [[nodiscard]] QToolButton* sidebarButton() const { return sidebarButton_; }
  [[nodiscard]] QToolButton* commandsButton() const { return commandsButton_; }
  [[nodiscard]] QToolButton* composeButton() const { return composeButton_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* button(const QString& title, const QString& symbol, bindings::CommandId command);
  [[nodiscard]] QString title(bindings::CommandId command, const QString& fallback) const;

  std::shared_ptr<const shell::CommandRegistry> registry_;
  QToolButton* sidebarButton_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QToolButton* commandsButton_ = nullptr;
  QToolButton* composeButton_ = nullptr;
};

}  // namespace velmorant::window
