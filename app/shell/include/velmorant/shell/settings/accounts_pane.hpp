// The Accounts tab of the settings window: the accounts in their stored order (reordered by drag
// or by the row menu's "Move Up" and "Move Down"; the order sets Ctrl+1–Ctrl+9), and a form for
// the selected one: name, address, colour, sync status, signature, remote images, trusted image
// senders, sign-out or sign-in-again, removal, and the provider's data-use note with its privacy
// link.
//
// Simple settings go straight to the core and the pane reads the accounts again after every
// change, failed or not; a failed change shows "Couldn't save the change: …" in a window-modal
// alert and the controls return to what is stored. Flows that need sheets or the main window
// (add, remove, sign out, sign in again, signature) go to the host through the callbacks.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMimeData;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmorant::shell {

class ImageSendersList;

class AccountsPane final : public QWidget {
  Q_OBJECT

 public:
  // The drag payload of a row: its index in decimal digits.
  static constexpr const char* kRowMimeType = "co.tevrin.velmorant.account-row";

  explicit AccountsPane(bindings::Core core, QWidget* parent = nullptr);
  ~AccountsPane() override;

  [[nodiscard]] QString title() const { return QStringLiteral("Accounts"); }

  // Set by the host; each may stay empty (its button then does nothing).
  std::function<std::optional<bindings::AccountSyncStatus>(std::int64_t account)> status;
  std::function<std::optional<std::string>(int position)> key;  // "Ctrl+1" for the first row
  std::function<void()> onAdd;
  std::function<void(const bindings::AccountInfo&)> onRemove;
  std::function<void(const bindings::AccountInfo&)> onSignOut;
  std::function<void(const bindings::AccountInfo&)> onSignInAgain;
  std::function<void(std::int64_t account)> onEditSignature;
  // Milliseconds since the epoch, for the status line.
  std::function<std::int64_t()> now;

  // Reads the accounts again and refreshes the list, the selection and the form.
  void reload();
  // Selects the account (a pending name edit is saved to the account it was typed for first).
  void selectAccount(std::int64_t account);

  // What the controls do.
  void addOrRemove(int segment);
  void removeSelected();
  void signInOrOut();
  void editSignature();
  void pickColour(int segment);
  void pickImages(int index);
  void saveName(const QString& text);
  void untrustSender(const std::string& sender);
  // The row menu acts on `row` (the clicked one), else on the selected row.
  void moveAccountUp(std::optional<int> row = std::nullopt);
  void moveAccountDown(std::optional<int> row = std::nullopt);
  // Moves the row at `from` into the gap before row `to` (`to` = count: after the last).
  void moveAccount(int from, int to);

  // Dragging rows: the payload of a row, whether a drag may drop here (only this pane's own
  // list), and a drop above `row`.
  [[nodiscard]] static QMimeData* rowMimeData(int row);
  [[nodiscard]] bool validateDrop(const QObject* source) const;
  bool acceptDrop(const QMimeData* data, int row);
  // A whole decimal integer (optional sign, digits only, 64-bit); none otherwise.
  [[nodiscard]] static std::optional<std::int64_t> parseRow(const QString& text);

  [[nodiscard]] const std::vector<bindings::AccountInfo>& accounts() const { return accounts_; }
  [[nodiscard]] std::optional<std::int64_t> selected() const { return selected_; }
  [[nodiscard]] const std::optional<std::string>& lastError() const { return lastError_; }
  [[nodiscard]] int tableReloads() const { return tableReloads_; }
  // How many times the pane read the accounts (after each change it made, among others).
  [[nodiscard]] int reloads() const { return reloads_; }
  [[nodiscard]] QListWidget* table() const;
  [[nodiscard]] QWidget* form() const { return form_; }
  [[nodiscard]] QLabel* emptyLabel() const { return empty_; }
  [[nodiscard]] QToolButton* addButton() const { return add_; }
  [[nodiscard]] QToolButton* removeButton() const { return remove_; }
  [[nodiscard]] QLineEdit* nameField() const { return nameField_; }
  [[nodiscard]] QLabel* address() const { return address_; }
  [[nodiscard]] QButtonGroup* colours() const { return colours_; }
  [[nodiscard]] QLabel* statusText() const { return statusText_; }
  [[nodiscard]] QPushButton* signInOut() const { return signInOut_; }
  [[nodiscard]] QLabel* signatureNote() const { return signatureNote_; }
  [[nodiscard]] QComboBox* imagesPopup() const { return imagesPopup_; }
  [[nodiscard]] QLabel* dataUse() const { return dataUse_; }
  [[nodiscard]] QWidget* privacy() const { return privacy_; }
  [[nodiscard]] ImageSendersList& imageSenders() const { return *imageSenders_; }
  // The accessible name of a row's cell.
  [[nodiscard]] QString rowSpoken(int row) const;

  // The colours in the order of the colour buttons.
  [[nodiscard]] static const std::vector<bindings::AccountColour>& colourChoices();

 private:
  class AccountList;

  // The constructor builds the pane a section at a time: the list on the left, the form on the right.
  [[nodiscard]] QVBoxLayout* buildList();
  void buildForm();
  [[nodiscard]] QGridLayout* buildFormGrid();
  [[nodiscard]] QWidget* buildColourRow();
  [[nodiscard]] QVBoxLayout* buildSignatureColumn();
  [[nodiscard]] QVBoxLayout* buildImagesColumn();

  void showSelected();
  void commitNameEdit();
  [[nodiscard]] const bindings::AccountInfo* selectedAccount() const;
  [[nodiscard]] QWidget* rowView(int row);
  void rebuildRows();
  // The selected row's texts take the selection's text colour, the others their own.
  void tintRows();
  // After a core call: the failure (or none) is recorded and shown, then the pane reads again.
  template <class Result>
  void finishChange(const Result& result);

  bindings::Core core_;
  std::vector<bindings::AccountInfo> accounts_;
  std::optional<std::int64_t> selected_;
  std::optional<std::string> lastError_;
  int tableReloads_ = 0;
  int reloads_ = 0;
  bool editingName_ = false;
  bool quietName_ = false;
  bool filling_ = false;

  AccountList* table_;
  QToolButton* add_;
  QToolButton* remove_;
  QWidget* form_;
  QLabel* empty_;
  QLineEdit* nameField_;
  QLabel* address_;
  QButtonGroup* colours_;
  QLabel* statusText_;
  QPushButton* signInOut_;
  QLabel* signatureNote_;
  QComboBox* imagesPopup_;
  QLabel* imagesNote_;
  ImageSendersList* imageSenders_;
  QLabel* dataUse_;
  QWidget* privacy_;
};

}  // namespace velmorant::shell
