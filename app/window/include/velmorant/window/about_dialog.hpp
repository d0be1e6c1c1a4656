// The About dialog: the program's name, its version, one line on what it is, and the links to
// support, the privacy policy and the terms of use. Application-modal; main thread only.
#pragma once

#include <QDialog>
#include <QPointer>

#include <velmorant/shell/commands/command_registry.hpp>

class QLabel;

namespace velmorant::window {

// The version this program was built as.
[[nodiscard]] QString buildVersion();

class AboutDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(const shell::CommandRegistry& registry, QWidget* parent = nullptr);

  // Shows the one About dialog (made again when it was closed) and brings it forward.
  static AboutDialog* show(const shell::CommandRegistry& registry);
  // The one shown, if any (for tests).
  [[nodiscard]] static AboutDialog* shown();

  [[nodiscard]] QLabel* version() const { return version_; }
  [[nodiscard]] QLabel* credits() const { return credits_; }

 private:
  QLabel* version_ = nullptr;
  QLabel* credits_ = nullptr;
};

}  // namespace velmorant::window
