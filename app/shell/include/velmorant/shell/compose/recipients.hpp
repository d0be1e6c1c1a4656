// The composer's To, Cc and Bcc fields: address chips in wrapping lines followed by the text the
// user types, the rules that turn typed text into addresses, and the suggestion list (its model
// and its popup) that the composer fills from the contacts and the company directory.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include <velmorant/bindings/interface.hpp>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace velmorant::shell {

// No blank anywhere; something before the first "@"; a domain after it with a dot, not at either
// end, and no second "@".
bool isValidAddress(const QString& text);
// Addresses of typed or pasted text, split at ",", ";" and line breaks outside double quotes and
// angle brackets, so `"Doe, John" <john@example.com>` is one recipient.
std::vector<bindings::MailAddress> parseAddresses(const QString& text);
// One piece: "Name <address>" (a valid address in the brackets) or the whole piece as the address.
std::optional<bindings::MailAddress> parseAddress(const QString& piece);

// Lays its items out left to right in wrapping lines and asks for the height they need.
class FlowView : public QWidget {
  Q_OBJECT

 public:
  explicit FlowView(QWidget* parent = nullptr);
  double spacing = 6;
  bool fillsLastLine = false;
  // The height the last layout needed (28 before any).
  [[nodiscard]] double neededHeight() const { return height_; }

  void addItem(QWidget* item);
  void insertItem(int index, QWidget* item);
  void removeItem(QWidget* item);
  [[nodiscard]] const std::vector<QPointer<QWidget>>& items() const { return items_; }

  // Places the items for the current width.
  void relayout();
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  double place(double width, bool apply) const;
  std::vector<QPointer<QWidget>> items_;
  double height_ = 28;
};

class RecipientChip final : public QAbstractButton {
  Q_OBJECT

 public:
  RecipientChip(bindings::MailAddress address, QWidget* parent = nullptr);
  [[nodiscard]] const bindings::MailAddress& address() const { return address_; }
  [[nodiscard]] bool selected() const { return selected_; }
  void setSelected(bool selected);
  [[nodiscard]] QString labelText() const;
  [[nodiscard]] bool valid() const;
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bindings::MailAddress address_;
  bool selected_ = false;
};

// A frameless field of the composer drawn on its row: no fill of its own, and every other colour
// from the application's palette, so that its text follows a switch between light and dark (a
// style sheet for the fill kept the text in the colours it was first shown in).
void clearFieldBackground(QLineEdit& field);

class RecipientField final : public FlowView {
  Q_OBJECT

 public:
  // `title` names the text field for assistive technology ("To", "Cc", "Bcc").
  explicit RecipientField(const QString& title, QWidget* parent = nullptr);

  std::function<void(const QString&)> onQuery;
  std::function<void(int)> onMove;
  std::function<std::optional<bindings::MailAddress>()> onPick;
  std::function<void()> onDismiss;
  std::function<void()> onChanged;
  std::function<void(bool backwards)> onTabOut;

  [[nodiscard]] QLineEdit* field() const { return field_; }
  [[nodiscard]] std::vector<RecipientChip*> chips() const;
  [[nodiscard]] std::vector<bindings::MailAddress> addresses() const;

  // Exactly these chips, without telling anyone (a draft being shown).
  void setAddresses(const std::vector<bindings::MailAddress>& addresses);
  // One chip unless its address is there already (letter case aside).
  void add(const bindings::MailAddress& address);
  // The typed text as chips.
  void commitTyped();
  // Return and Tab: the chosen suggestion, else a valid typed address.
  bool pick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void addChip(const bindings::MailAddress& address);
  void textChanged(const QString& text);
  bool hasEmail(const QString& email) const;

  QLineEdit* field_;
};

struct AutocompleteModel {
  struct Row {
    std::optional<std::string> name;
    std::string email;
    bool fromDirectory = false;
    bool isTyped = false;
    friend bool operator==(const Row&, const Row&) = default;
  };

  std::vector<Row> local;
  std::vector<Row> directory;
  std::optional<int> cursor;
  QString typed;
  friend bool operator==(const AutocompleteModel&, const AutocompleteModel&) = default;

  void setLocal(const std::vector<bindings::ContactMatch>& matches, const QString& query);
  // Ignored when `query` is no longer the typed text.
  void setDirectory(const std::vector<bindings::ContactMatch>& matches, const QString& query);
  void move(int delta);
  [[nodiscard]] std::optional<Row> selectedRow() const;
  [[nodiscard]] std::size_t rowCount() const { return local.size() + directory.size(); }
};

class PopupRow final : public QWidget {
  Q_OBJECT

 public:
  PopupRow(const AutocompleteModel::Row& row, int index, bool selected, QWidget* parent = nullptr);
  [[nodiscard]] int index() const { return index_; }
  [[nodiscard]] bool selected() const { return selected_; }
  [[nodiscard]] QString title() const;
  [[nodiscard]] QString detail() const;
  std::function<void(int)> onClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int index_;
  bool selected_;
  QLabel* title_;
  QLabel* detail_;
};

class AutocompletePopup final : public QFrame {
  Q_OBJECT

 public:
  static constexpr const char* directoryHeader = "Company directory";
  static constexpr const char* searchingText = "Searching company directory\u2026";
  static constexpr const char* hint = "\u2191\u2193 choose \u00B7 Enter or Tab adds \u00B7 , keeps typing";
  static constexpr const char* directoryOnlyHint =
      "No mail with this name on this computer \u00B7 Enter adds the highlighted person";

  explicit AutocompletePopup(QWidget* parent = nullptr);
  std::function<void(int)> onClick;

  void show(const std::vector<AutocompleteModel::Row>& local, const std::vector<AutocompleteModel::Row>& directory,
            std::optional<int> cursor, bool searching);
  PopupRow* makeRow(const AutocompleteModel::Row& row, int index, bool selected);
  // What the popup shows, top to bottom: rows as "row:<title>" ("row*:" when highlighted),
  // labels as their text.
  [[nodiscard]] QStringList lines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* stack_;
};

}  // namespace velmorant::shell
