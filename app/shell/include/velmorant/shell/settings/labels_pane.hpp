// The Labels tab of the settings window: the labels and label groups of one account at a time,
// with their colours and thread counts; creating, renaming, recolouring, regrouping and deleting
// labels; creating, renaming, making exclusive and deleting groups; and the sentences that say
// what each kind of label is and what a change does at the provider. An account whose provider
// only records which mail carries a category shows a banner with the administrator's consent link.
//
// Everything goes through the core; after every change, failed or not, the pane reads the
// accounts, labels, groups and usage again. A failed change is stored as the last error and shown
// in a window-modal alert.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/label_catalog_text.hpp>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmorant::shell {

class LabelsPane final : public QWidget {
  Q_OBJECT

 public:
  struct Selection {
    enum class Kind { label, group };
    Kind kind;
    std::int64_t id;
    friend bool operator==(const Selection&, const Selection&) = default;
  };

  explicit LabelsPane(bindings::Core core, QWidget* parent = nullptr);
  ~LabelsPane() override;

  [[nodiscard]] QString title() const { return QStringLiteral("Labels"); }

  // The admin-consent link of a provider kind (the core's, with no tenant).
  std::function<std::optional<std::string>(bindings::ProviderKind)> consentLink;
  // Where the consent link is copied (the clipboard).
  std::function<void(const QString&)> copyText;
  // When set, receives every prompt and confirmation with its completion (true: the first
  // button), instead of the pane opening it on its window.
  std::function<void(QDialog& dialog, std::function<void(bool)> done)> confirm;

  void reload();
  void selectAccount(std::int64_t account);
  // Saves a name being typed, for the item it was typed for.
  void commitEditing();
  void refreshForm();

  // What the controls do.
  void pickAccount(int index);
  void select(std::optional<Selection> selection);
  void askNewLabel();
  void askNewGroup();
  void askDelete();
  void pickGroup(int index);
  void pickColour(int index);
  void toggleExclusive(bool exclusive);
  void deleteGroup();
  void copyConsentLink();
  void renameLabel(const QString& text);
  void renameGroup(const QString& text);

  [[nodiscard]] const std::vector<bindings::AccountInfo>& accounts() const { return accounts_; }
  [[nodiscard]] std::optional<std::int64_t> account() const { return account_; }
  [[nodiscard]] const bindings::LabelList& list() const { return list_; }
  [[nodiscard]] const std::vector<models::LabelCatalogText::Row>& rows() const { return rows_; }
  [[nodiscard]] const std::optional<Selection>& selection() const { return selection_; }
  [[nodiscard]] const std::optional<std::string>& lastError() const { return lastError_; }

  [[nodiscard]] QComboBox* accountPopup() const { return accountPopup_; }
  [[nodiscard]] QLabel* syncNote() const { return syncNote_; }
  [[nodiscard]] QWidget* banner() const { return banner_; }
  [[nodiscard]] QLabel* bannerText() const { return bannerText_; }
  [[nodiscard]] QListWidget* table() const { return table_; }
  [[nodiscard]] QToolButton* addButton() const { return add_; }
  [[nodiscard]] QToolButton* removeButton() const { return remove_; }
  [[nodiscard]] QWidget* labelForm() const { return labelForm_; }
  [[nodiscard]] QLineEdit* nameField() const { return nameField_; }
  [[nodiscard]] QLabel* nameNote() const { return nameNote_; }
  [[nodiscard]] QLabel* scopeText() const { return scopeText_; }
  [[nodiscard]] QComboBox* groupPopup() const { return groupPopup_; }
  [[nodiscard]] QButtonGroup* colours() const { return colours_; }
  [[nodiscard]] QLabel* colourNote() const { return colourNote_; }
  [[nodiscard]] QLabel* usedText() const { return usedText_; }
  [[nodiscard]] QLabel* footNote() const { return footNote_; }
  [[nodiscard]] QWidget* groupForm() const { return groupForm_; }
  [[nodiscard]] QLineEdit* groupNameField() const { return groupNameField_; }
  [[nodiscard]] QCheckBox* exclusiveBox() const { return exclusiveBox_; }
  [[nodiscard]] QLabel* membersText() const { return membersText_; }
  [[nodiscard]] QWidget* systemForm() const { return systemForm_; }
  [[nodiscard]] QLabel* systemText() const { return systemText_; }
  [[nodiscard]] QLabel* emptyLabel() const { return empty_; }
  // The accessible name of a table row.
  [[nodiscard]] QString rowSpoken(int row) const;

 private:
  // The constructor builds the pane a section at a time, top to bottom and left to right.
  [[nodiscard]] QHBoxLayout* buildAccountRow();
  void buildBanner();
  [[nodiscard]] QVBoxLayout* buildTable();
  void buildLabelForm();
  [[nodiscard]] QWidget* buildLabelColours();
  void buildGroupForm();
  void buildSystemForm();
  [[nodiscard]] const bindings::AccountInfo* shownAccount() const;
  [[nodiscard]] const bindings::LabelInfo* selectedLabel() const;
  [[nodiscard]] const bindings::LabelGroupInfo* selectedGroup() const;
  [[nodiscard]] std::string provider() const;
  [[nodiscard]] std::optional<bindings::LabelCatalog> catalog() const;
  [[nodiscard]] std::optional<bindings::LabelUsage> usageOf(std::int64_t label) const;
  [[nodiscard]] std::vector<bindings::LabelGroupInfo> userGroups() const;
  void rebuildTable();
  void fillLabelForm(const bindings::LabelInfo& label);
  void fillGroupForm(const bindings::LabelGroupInfo& group);
  // A name prompt: title, optional choices; `done` gets the trimmed name and the chosen index.
  void prompt(const QString& title, const std::vector<std::string>& choices,
              std::function<void(const std::string& name, int choice)> done);
  void run(QDialog* dialog, std::function<void(bool)> done);
  template <class Result>
  void finishChange(const Result& result);
  // After a label or group was created in `account`: the list again, with the new item selected
  // when that account is still the one shown.
  void showCreated(std::int64_t account, Selection created);

  bindings::Core core_;
  std::vector<bindings::AccountInfo> accounts_;
  std::optional<std::int64_t> account_;
  bindings::LabelList list_;
  std::map<std::int64_t, bindings::LabelUsage> usage_;
  std::vector<models::LabelCatalogText::Row> rows_;
  std::optional<Selection> selection_;
  std::optional<std::string> lastError_;
  std::vector<bindings::LabelColour> palette_;
  bool filling_ = false;
  bool editingName_ = false;
  bool editingGroupName_ = false;
  bool quiet_ = false;

  QComboBox* accountPopup_;
  QLabel* syncNote_;
  QWidget* banner_;
  QLabel* bannerText_;
  QListWidget* table_;
  QToolButton* add_;
  QToolButton* remove_;
  QWidget* labelForm_;
  QLineEdit* nameField_;
  QLabel* nameNote_;
  QLabel* scopeText_;
  QComboBox* groupPopup_;
  QButtonGroup* colours_;
  QLabel* colourNote_;
  QLabel* usedText_;
  QLabel* footNote_;
  QWidget* groupForm_;
  QLineEdit* groupNameField_;
  QCheckBox* exclusiveBox_;
  QLabel* membersText_;
  QWidget* systemForm_;
  QLabel* systemText_;
  QLabel* empty_;
};

}  // namespace velmorant::shell
