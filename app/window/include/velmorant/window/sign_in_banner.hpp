// The one-line banner above the thread list while the shown account cannot sync until the user
// signs in again (the provider asked for it, refused access, or the user signed out): an icon, a
// sentence naming the account and a "Sign In Again" button. Hidden, and no height, while it has
// nothing to say. Main thread only.
#pragma once

#include <QWidget>

#include <velmorant/shell/widgets/themed_label.hpp>

#include <functional>
#include <optional>
#include <string>
#include <variant>

class QLabel;
class QPushButton;

namespace velmorant::window {

class SignInBanner final : public QWidget {
  Q_OBJECT

 public:
  struct AccessMissing {
    std::string reason;
    friend bool operator==(const AccessMissing&, const AccessMissing&) = default;
  };
  struct Expired {
    friend bool operator==(const Expired&, const Expired&) = default;
  };
  struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
  };
  using Kind = std::variant<AccessMissing, Expired, SignedOut>;

  explicit SignInBanner(QWidget* parent = nullptr);

  std::function<void()> onSignIn;

  // Shows the banner for the kind and the account's name; none hides it.
  void show(const std::optional<Kind>& kind, const std::string& name);
  [[nodiscard]] static QString text(const Kind& kind, const std::string& name);

  [[nodiscard]] const std::optional<Kind>& kind() const { return kind_; }
  [[nodiscard]] QLabel* label() const { return label_; }
  [[nodiscard]] QPushButton* button() const { return button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Signed out by the user: drawn quietly, not as a warning.
  [[nodiscard]] bool plain() const;
  void showIcon();

  std::optional<Kind> kind_;
  QLabel* icon_ = nullptr;
  shell::ThemedLabel* label_ = nullptr;
  QPushButton* button_ = nullptr;
};

}  // namespace velmorant::window
