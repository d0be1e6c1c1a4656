// The General tab of the settings window: opening the program at login (an autostart entry), the
// number of lines per row in the mail list and the composer's spelling language. Updates come with the system's packages, so there
// is no update section. State is read, never kept: the login item on every refresh (shown, the
// program activated, after each change), the row setting from the user's settings.
#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmorant/shell/session/login_item.hpp"

class QCheckBox;
class QComboBox;
class QLabel;

namespace velmorant::platform {
class UserDefaults;
}

namespace velmorant::shell {

class GeneralPane final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 460;

  // `dictionaries` gives the spelling dictionaries the machine has, as the spelling library names
  // them (none given: those Enchant lists), read once here.
  GeneralPane(std::shared_ptr<LoginItem> loginItem, std::shared_ptr<platform::UserDefaults> defaults,
              std::function<QStringList()> dictionaries = {}, QWidget* parent = nullptr);

  [[nodiscard]] QString title() const { return QStringLiteral("General"); }

  // Reads the login item again; `message` (a failure) shows under the explainer until the next
  // refresh without one.
  void refreshLoginItem(const std::optional<std::string>& message = std::nullopt);

  [[nodiscard]] QCheckBox* openAtLogin() const { return openAtLogin_; }
  [[nodiscard]] QLabel* note() const { return note_; }
  [[nodiscard]] QLabel* explainer() const { return explainer_; }
  [[nodiscard]] QComboBox* rowLines() const { return rowLines_; }
  // "Automatic: …" with the languages the automatic choice checks in, then each dictionary by its
  // language's name (a stored choice no longer installed last, "…, not installed"); the item's data
  // is the dictionary's name, empty for automatic. No dictionary: one disabled "None installed".
  [[nodiscard]] QComboBox* spelling() const { return spelling_; }

 private:
  void toggle(bool on);
  void rowLinesChanged(int index);
  void densityChanged();
  void fillSpelling(const QStringList& dictionaries);
  void spellingChosen(int index);

  std::shared_ptr<LoginItem> loginItem_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  QCheckBox* openAtLogin_;
  QLabel* explainer_;
  QLabel* note_;
  QComboBox* rowLines_;
  QComboBox* spelling_;
};

}  // namespace velmorant::shell
