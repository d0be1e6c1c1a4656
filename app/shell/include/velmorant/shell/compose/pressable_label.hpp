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

  // A one-line text longer than the label's width ends at its last whole word that fits, with
  // "…" (it was clipped in the middle of a word), whole in the tooltip.
  void setCutsAtWords(bool cuts);
  // The text as drawn at the label's width now.
  [[nodiscard]] QString shownText() const;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QAccessible::Role role_ = QAccessible::StaticText;
  bool cutsAtWords_ = false;
  QString cutTip_;  // the tooltip this label set for its cut text
};

}  // namespace velmorant::shell
