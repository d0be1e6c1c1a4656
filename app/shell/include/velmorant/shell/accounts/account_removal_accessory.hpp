// The extra part of the dialog that removes an account: a picker when no account was given, the
// choice to also remove the program's access at the provider where the provider allows it, and
// how to remove that access by hand. The dialog reads back the account and the choice when the
// user confirms; the accessory removes nothing itself. Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::shell {

class AccountRemovalAccessory final : public QWidget {
  Q_OBJECT

 public:
  using CanRemoveAccess = std::function<bool(const bindings::AccountInfo&)>;
  using NoteFor = std::function<std::optional<bindings::AccessRemovalNote>(bindings::ProviderKind)>;

  // `chosen` given: that account alone and no picker. Otherwise a picker over `accounts` with
  // `preselect` selected (the first when it is not listed).
  AccountRemovalAccessory(std::vector<bindings::AccountInfo> accounts, std::optional<bindings::AccountInfo> chosen,
                          std::optional<std::int64_t> preselect, CanRemoveAccess canRemoveAccess,
                          NoteFor noteFor = bindings::accessRemovalNote, QWidget* parent = nullptr);

  // The account to act on: the given one, else the picked one, else the first; none without any.
  [[nodiscard]] std::optional<bindings::AccountInfo> currentAccount() const;
  // Whether to also remove the access: the check box is shown and ticked.
  [[nodiscard]] bool alsoRemoveAccess() const;
  // Whether the dialog should carry this view: it has a picker or a note to show.
  [[nodiscard]] bool worthShowing() const;

  [[nodiscard]] QComboBox* picker() const { return picker_; }
  [[nodiscard]] QCheckBox* checkbox() const { return checkbox_; }
  [[nodiscard]] QLabel* effect() const { return effect_; }
  [[nodiscard]] QWidget* effectRow() const { return effectRow_; }
  [[nodiscard]] QLabel* note() const { return note_; }

 public slots:
  // The picker's choice changed: the texts follow the newly current account.
  void accountPicked();

 private:
  void configure(const std::optional<bindings::AccountInfo>& account);

  std::vector<bindings::AccountInfo> accounts_;
  std::optional<bindings::AccountInfo> chosen_;
  CanRemoveAccess canRemoveAccess_;
  NoteFor noteFor_;
  QComboBox* picker_ = nullptr;
  QCheckBox* checkbox_ = nullptr;
  QLabel* effect_ = nullptr;
  QWidget* effectRow_ = nullptr;
  QLabel* note_ = nullptr;
};

// A filled circle of `size` pixels in an account's colour, for pickers and menus.
[[nodiscard]] QIcon accountDot(bindings::AccountColour colour, int size);

}  // namespace velmorant::shell
