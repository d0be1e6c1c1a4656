// The sheet a sign-in shows while it runs: which browser page to finish, a way to open that page
// again, and Cancel, which ends the wait for the browser; then, when the sign-in did not finish,
// what went wrong and what to do, with Try Again (or, where the remedy is an edit of the sign-in
// settings file and a restart, a way to that file's folder instead). It talks to no service: each button reports
// through its callback, and the owner moves the sheet between its pages. Main thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <functional>
#include <optional>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::shell {

// What the waiting page says about a provider page that shows an error instead of a sign-in: the
// provider (`kind`, shown as `provider`) refuses a client id it does not know there and never
// sends the browser back.
[[nodiscard]] QString wrongClientPageText(bindings::ProviderKind kind, const QString& provider);

class SignInSheet final : public QDialog {
  Q_OBJECT

 public:
  enum class Page { waiting, failed };

  explicit SignInSheet(QWidget* parent = nullptr);

  // The README the failure texts link to (none: their section names stay text).
  void setReadme(std::optional<std::filesystem::path> readme) { readme_ = std::move(readme); }

  // Waiting for the browser: `kind` the provider, `provider` its name ("Gmail"), `page` the host of
  // its sign-in page ("accounts.google.com"; empty when not known).
  void showWaiting(bindings::ProviderKind kind, const QString& provider, const QString& page);
  // The sign-in ended without an account: a title, the sentence that says why and what to do
  // (the README sections it names are links), and Try Again. With `settingsFile` the remedy is an
  // edit of that file, read at the next start, so trying again now could only fail the same way:
  // the sheet names the file and offers Open Folder instead.
  void showFailure(const QString& title, const QString& text, const std::optional<QString>& settingsFile = std::nullopt);

  std::function<void()> onCancel;     // Cancel (or Escape) while waiting
  std::function<void()> onOpenAgain;  // Open Page Again
  std::function<void()> onTryAgain;   // Try Again (or Return) after a failure
  std::function<void()> onOpenFolder;  // Open Folder (or Return) after a failure the settings file mends
  std::function<void()> onClose;      // Close (or Escape) after a failure

  [[nodiscard]] Page page() const { return page_; }
  [[nodiscard]] QLabel* title() const { return title_; }
  [[nodiscard]] QLabel* text() const { return text_; }
  [[nodiscard]] QLabel* hint() const { return hint_; }
  [[nodiscard]] QPushButton* openAgainButton() const { return openAgain_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }
  [[nodiscard]] QPushButton* tryAgainButton() const { return tryAgain_; }
  [[nodiscard]] QPushButton* openFolderButton() const { return openFolder_; }
  [[nodiscard]] QPushButton* closeButton() const { return close_; }

 protected:
  void reject() override;  // Escape and the window's close button

 private:
  Page page_ = Page::waiting;
  std::optional<std::filesystem::path> readme_;
  QLabel* title_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* openAgain_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
  QPushButton* openFolder_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace velmorant::shell
