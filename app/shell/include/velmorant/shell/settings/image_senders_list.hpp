// The trusted image senders of one account in the Accounts pane: the senders whose remote images
// always display, with a button that removes the selected one (their images are asked about
// again). It shows what it is given and reports a removal; its owner talks to the core and gives
// it the new list.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QToolButton;
class QWidget;

namespace velmorant::shell {

class ImageSendersList final : public QObject {
  Q_OBJECT

 public:
  explicit ImageSendersList(QWidget* parent = nullptr);
  ~ImageSendersList() override;

  // Called with the selected sender's address when the user removes it.
  std::function<void(const std::string&)> onRemove;

  // Shows `senders` in the order given; the same list again leaves the rows and the selection
  // alone, and a selected sender that moved stays selected at its new row.
  void show(const std::vector<std::string>& senders);
  // The remove button's action.
  void removeSelected();

  [[nodiscard]] QWidget* view() const { return view_; }
  [[nodiscard]] QListWidget* table() const { return table_; }
  [[nodiscard]] QToolButton* removeButton() const { return remove_; }
  [[nodiscard]] QLabel* emptyLabel() const { return empty_; }
  [[nodiscard]] const std::vector<std::string>& senders() const { return senders_; }
  // How many times the rows were rebuilt.
  [[nodiscard]] int reloads() const { return reloads_; }

 private:
  [[nodiscard]] int selectedRow() const;
  void updateRemove();

  QPointer<QWidget> view_;  // the list's own: deleted with it
  QListWidget* table_;
  QToolButton* remove_;
  QLabel* empty_;
  std::vector<std::string> senders_;
  int reloads_ = 0;
};

}  // namespace velmorant::shell
