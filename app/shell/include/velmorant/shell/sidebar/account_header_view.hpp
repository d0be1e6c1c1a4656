// The top of the sidebar: the account whose mail the window shows (a dot in its colour, its name
// and a detail line), a small dot when another account needs the user, and a chevron. A press
// opens the account menu: every account with its colour, detail, unread count and key, a check on
// the current one, then adding an account and the settings. Choices go to the owner's callbacks;
// the header changes only when the owner calls `show` again.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell {
class ThemedLabel;
}

namespace velmorant::shell::sidebar {

class AccountHeaderView final : public QWidget {
  Q_OBJECT

 public:
  struct Entry {
    std::int64_t id = 0;
    std::string name;
    std::string detail;
    bindings::AccountColour colour = bindings::AccountColour::blue;
    std::optional<std::string> attention;  // why the account needs the user
    std::optional<bindings::KeyChord> key;  // the menu item's key
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  explicit AccountHeaderView(QWidget* parent = nullptr);
  ~AccountHeaderView() override;

  std::function<void(std::int64_t)> onSelect;
  std::function<void()> onAddAccount;
  std::function<int(std::int64_t)> unreadCount;
  std::string addAccountTitle = "Add account…";
  std::function<void()> onSettings;
  std::string settingsTitle = "Settings…";
  std::optional<bindings::KeyChord> settingsKey;

  // Shows `current` among `entries`; hidden without a current account. Equal values do nothing.
  void show(const std::optional<Entry>& current, const std::vector<Entry>& entries);

  [[nodiscard]] const std::optional<Entry>& current() const { return current_; }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] QString nameText() const;
  [[nodiscard]] QString detailText() const;
  [[nodiscard]] bool attentionShown() const;
  [[nodiscard]] QString attentionTip() const;
  [[nodiscard]] bool hovering() const { return hovering_; }
  // The width at which the name and the detail line show whole.
  [[nodiscard]] int wantedWidth() const;
  [[nodiscard]] QLabel* nameLabel() const;
  [[nodiscard]] QLabel* chevron() const { return chevron_; }
  // How many times `show` changed what the header shows.
  [[nodiscard]] int updates() const { return updates_; }

  // The menu as it would open now (the caller owns it).
  [[nodiscard]] QMenu* makeMenu();
  // Opens the menu under the header; returns once it closes.
  void openMenu();

 public Q_SLOTS:
  void performAccessiblePress();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void choose(std::int64_t id);
  void drawSymbols();

  std::vector<Entry> entries_;
  std::optional<Entry> current_;
  QLabel* dot_ = nullptr;
  ThemedLabel* name_ = nullptr;
  ThemedLabel* detail_ = nullptr;
  QLabel* attention_ = nullptr;
  QLabel* chevron_ = nullptr;
  bool hovering_ = false;
  int updates_ = 0;
};

// One account in the account menu: check, dot, name over detail, unread badge and key.
class AccountMenuRow final : public QWidget {
  Q_OBJECT

 public:
  struct Content {
    QString name;
    QString detail;     // the second line as shown
    bool warning = false;  // the second line starts with an attention text
    bindings::AccountColour colour = bindings::AccountColour::blue;
    bool checked = false;
    int badge = 0;  // shown when above 0
    QString key;    // the key's text, or empty
  };

  AccountMenuRow(Content content, QWidget* parent = nullptr);
  [[nodiscard]] const Content& content() const { return content_; }
  [[nodiscard]] QSize sizeHint() const override;

  std::function<void()> onTrigger;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Content content_;
  bool active_ = false;
};

}  // namespace velmorant::shell::sidebar
