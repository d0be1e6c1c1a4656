// The sheet in which the user picks the mail provider and the colour of a new account before
// signing in. It talks to no service: it reports the choice once, through `onDone`, when the user
// presses Continue (Return), or reports nothing when they cancel (Escape). Main thread only.
#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <optional>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::shell {

class AddAccountSheet final : public QDialog {
  Q_OBJECT

 public:
  struct Choice {
    bindings::ProviderKind provider;
    bindings::AccountColour colour;
    friend bool operator==(const Choice&, const Choice&) = default;
  };

  AddAccountSheet(std::vector<bindings::SignInProvider> providers, bool first, bindings::AccountColour colour,
                  QWidget* parent = nullptr);

  // What the sheet says about sign-in on this computer: for each provider that cannot sign in,
  // why (the provider stays listed, but Continue stays off while it is chosen); and what the
  // sign-in configuration could not use (file and line), shown under the providers. With the
  // README installed, the sections the notes name are links that open it there.
  void setSignInNotes(std::map<bindings::ProviderKind, std::string> notSetUp, const std::vector<std::string>& problems,
                      std::optional<std::filesystem::path> readme = std::nullopt);

  // Called once when the sheet ends: the choice, or none when cancelled.
  std::function<void(std::optional<Choice>)> onDone;

  [[nodiscard]] bindings::ProviderKind provider() const { return provider_; }
  [[nodiscard]] bindings::AccountColour colour() const { return colour_; }
  [[nodiscard]] const std::vector<QAbstractButton*>& providerButtons() const { return providerButtons_; }
  [[nodiscard]] QButtonGroup* colours() const { return colours_; }
  [[nodiscard]] QPushButton* continueButton() const { return continueButton_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancelButton_; }
  [[nodiscard]] QLabel* dataUse() const { return dataUse_; }
  [[nodiscard]] QLabel* notSetUpNote() const { return notSetUpNote_; }
  [[nodiscard]] QLabel* problemsNote() const { return problemsNote_; }

 public slots:
  void pickProvider(QAbstractButton* sender);
  void pickColour();
  void cancel();
  void done();

 protected:
  void reject() override;  // Escape and the window's close button

 private:
  void providerChanged();
  void end(std::optional<Choice> choice);

  std::vector<bindings::SignInProvider> providers_;
  bool first_;
  bindings::ProviderKind provider_;
  bindings::AccountColour colour_;
  std::vector<QAbstractButton*> providerButtons_;
  QButtonGroup* colours_ = nullptr;
  QPushButton* continueButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QLabel* dataUse_ = nullptr;
  QLabel* notSetUpNote_ = nullptr;
  QLabel* problemsNote_ = nullptr;
  std::map<bindings::ProviderKind, std::string> notSetUp_;
  std::optional<std::filesystem::path> readme_;
};

}  // namespace velmorant::shell
