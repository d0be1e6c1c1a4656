// The Intelligence tab of the settings window: whether on-device models may be downloaded and
// used, the disk their files take, and per account whether tasks may use an online model ("Local
// only" or "Allow online models"). While on screen it reads everything again once a second and
// rebuilds only what changed. The lifecycle exists only while some account is signed in.
#pragma once

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/session/timer_source.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velmorant::platform {
class UserDefaults;
}

namespace velmorant::shell {

class AILifecycle;
enum class ModelSlot;

class IntelligencePane final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 520;
  static constexpr std::chrono::milliseconds kRefreshEvery{1000};

  IntelligencePane(std::shared_ptr<platform::UserDefaults> defaults, QWidget* parent = nullptr,
                   std::shared_ptr<TimerSource> timers = TimerSource::system());
  ~IntelligencePane() override;

  [[nodiscard]] QString title() const { return QStringLiteral("Intelligence"); }

  // Set by the application.
  std::function<AILifecycle*()> lifecycle;
  std::function<std::optional<std::filesystem::path>()> weightsDirectory;
  std::optional<bindings::Core> core;
  // Asks the user for a model file (a file dialog unless a test replaces it); none when cancelled.
  std::function<std::optional<std::filesystem::path>(ModelSlot)> pickModelFile;

  // Reads everything again and updates what changed.
  void refresh();
  // The checkbox's and an account pop-up's actions.
  void toggle(bool on);
  void reachChanged(std::int64_t account, int index);
  // "Choose model file…": asks for a file and hands it to the lifecycle, which checks it off the
  // main thread while the row says so; a file that cannot be used is named with what is wrong,
  // under its own model's row and in an alert.
  void chooseModelFile(ModelSlot slot);

  // The bytes the files below `folder` take on disk (0 when it cannot be read).
  [[nodiscard]] static std::uint64_t folderSize(const std::filesystem::path& folder);

  [[nodiscard]] QCheckBox* downloadModels() const { return downloadModels_; }
  [[nodiscard]] QLabel* disk() const { return disk_; }
  [[nodiscard]] QLabel* footer() const { return footer_; }
  [[nodiscard]] QLabel* accountNote() const { return accountNote_; }
  // One model's row: its state, the file in use (or what to do without one), its button, and the
  // last file chosen for it that could not be used, with why (hidden after a good choice).
  struct ModelRow {
    QLabel* title = nullptr;
    QLabel* state = nullptr;
    QLabel* detail = nullptr;
    QPushButton* choose = nullptr;
    QLabel* problem = nullptr;
  };
  [[nodiscard]] const ModelRow& modelRow(ModelSlot slot) const;
  [[nodiscard]] const std::vector<bindings::AccountInfo>& shownAccounts() const { return shownAccounts_; }
  // The account's pop-up, or none.
  [[nodiscard]] QComboBox* reachPopup(std::int64_t account) const;
  [[nodiscard]] int accountRowBuilds() const { return accountRowBuilds_; }
  [[nodiscard]] bool refreshing() const { return timer_ != nullptr; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refreshAccounts();
  void refreshModels(AILifecycle* current);

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<TimerSource> timers_;
  QCheckBox* downloadModels_;
  QVBoxLayout* rows_;
  ModelRow modelRows_[2];  // by ModelSlot
  QLabel* disk_;
  QLabel* footer_;
  QVBoxLayout* accountRows_;
  QLabel* accountNote_;
  std::vector<bindings::AccountInfo> shownAccounts_;
  std::vector<QWidget*> accountRowViews_;
  std::unique_ptr<Timer> timer_;
  int accountRowBuilds_ = 0;
};

}  // namespace velmorant::shell
