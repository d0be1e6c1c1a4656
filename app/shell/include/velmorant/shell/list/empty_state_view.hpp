// What the thread list shows instead of its table when it has no rows, and why: inbox zero, a
// clear split, an empty folder, no account, an empty or failed search, the first sync, a mailbox
// that could not be opened, a mailbox the service cannot reach. A symbol,
// a headline, an explanation and at most one button; the main window chooses the content and
// wires the buttons.
//
// Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

class QLabel;
class QPushButton;

namespace velmorant::shell::list {

class EmptyStateView final : public QWidget {
  Q_OBJECT

 public:
  struct InboxZero {
    std::int64_t cleared = 0;
    friend bool operator==(const InboxZero&, const InboxZero&) = default;
  };
  struct SplitClear {
    QString split;
    std::optional<QString> next;
    std::int64_t waiting = 0;
    friend bool operator==(const SplitClear&, const SplitClear&) = default;
  };
  struct FolderEmpty {
    QString name;
    friend bool operator==(const FolderEmpty&, const FolderEmpty&) = default;
  };
  struct NoAccount {
    std::optional<QString> signIn;
    friend bool operator==(const NoAccount&, const NoAccount&) = default;
  };
  struct SearchEmpty {
    QString query;
    friend bool operator==(const SearchEmpty&, const SearchEmpty&) = default;
  };
  struct SearchFailed {
    QString reason;
    friend bool operator==(const SearchFailed&, const SearchFailed&) = default;
  };
  struct FirstSync {
    friend bool operator==(const FirstSync&, const FirstSync&) = default;
  };
  // The mailbox could not be opened: why, and what the user can do (as the core says it).
  struct MailboxFailed {
    QString reason;
    friend bool operator==(const MailboxFailed&, const MailboxFailed&) = default;
  };
  // The account's mailbox can't be reached at its service (the engine's sentence), so no mail is
  // coming; the engine tries again when Try Again asks it.
  struct Unreachable {
    QString reason;
    // The engine also tries again by itself (the sign-in service out of reach; the reason says
    // so); Try Again still asks at once.
    bool keepsTrying = false;
    friend bool operator==(const Unreachable&, const Unreachable&) = default;
  };
  using Content = std::variant<InboxZero, SplitClear, FolderEmpty, NoAccount, SearchEmpty, SearchFailed, FirstSync,
                               MailboxFailed, Unreachable>;

  explicit EmptyStateView(QWidget* parent = nullptr);

  // Fills the view for `content`.
  void show(const Content& content);

  std::function<void()> onAction;      // the search action's button
  std::optional<QString> actionTitle;  // its title; "Search the server" when absent
  std::function<void()> onAddAccount;  // "Add Account…"
  std::function<void()> onRetry;       // "Try Again", for a mailbox that can't be reached

  [[nodiscard]] QLabel* title() const { return title_; }
  [[nodiscard]] QLabel* body() const { return body_; }
  [[nodiscard]] QLabel* art() const { return art_; }
  [[nodiscard]] QPushButton* action() const { return action_; }
  [[nodiscard]] QPushButton* addAccount() const { return addAccount_; }
  [[nodiscard]] QPushButton* retry() const { return retry_; }
  // The symbol name the art shows.
  [[nodiscard]] const QString& artName() const { return artName_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QLabel* body_;
  QLabel* art_;
  QPushButton* action_;
  QPushButton* addAccount_;
  QPushButton* retry_;
  QString artName_;
};

}  // namespace velmorant::shell::list
