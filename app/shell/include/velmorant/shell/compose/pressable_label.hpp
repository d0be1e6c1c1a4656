// A label that assistive technologies can press: its accessible press action calls `onPress`.
// Mouse clicks stay with whoever holds the label (the docked composer's head row takes them).
#pragma once

#include <QAccessible>
#include <QLabel>

#include <functional>

namespace velmorant::shell {

class PressableLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit PressableLabel(const QString& text = QString(), QWidget* parent = nullptr);

  std::function<void()> onPress;

  // The accessible press: calls `onPress` and answers true when it is set, false otherwise.
  bool accessibilityPress();
  // What assistive technologies are told the label is (static text unless set).
  void setAccessibleRole(QAccessible::Role role) { role_ = role; }
  [[nodiscard]] QAccessible::Role accessibleRole() const { return role_; }

 private:
  QAccessible::Role role_ = QAccessible::StaticText;
};

}  // namespace velmorant::shell
