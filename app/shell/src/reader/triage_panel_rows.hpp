// The small views the triage panel is assembled from: a rule row with its split chip or note and a
// remove button, the coloured name of a split, a warning banner, a one-point separator and a label
// whose height follows its width. Private to the panel; tests read them through this header.
#pragma once

#include <functional>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QWidget>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/triage_rules.hpp>

#include "velmorant/shell/theme/theme_colour.hpp"

namespace velmorant::shell::reader {

// A multi-line label, broken at word boundaries, with no limit on its lines; its height follows the
// width its layout gives it. It gives way first when its row runs out of room.
class WrappingLabel : public QLabel {
 public:
  WrappingLabel(const QString& text, ThemeColour colour, QWidget* parent = nullptr);
  [[nodiscard]] const ThemeColour& colour() const { return colour_; }

 private:
  void apply();
  ThemeColour colour_;
};

// A one-point separator filled with "separator"; whoever places it sets its height.
class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A warning text on a tinted rounded background (radius 7), inset 8 above and below and 12 at the
// sides; it grows with its wrapped text.
class BannerView : public QWidget {
 public:
  explicit BannerView(const QString& text, QWidget* parent = nullptr);
  [[nodiscard]] WrappingLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  WrappingLabel* label_;
};

// The coloured name of a triage split on its chip fill (none for Unsure): 16 high at every text
// size, the text's width rounded up plus 12 wide.
class SplitChip : public QWidget {
 public:
  explicit SplitChip(bindings::Triage split, QWidget* parent = nullptr);
  [[nodiscard]] bindings::Triage split() const { return split_; }
  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
  // The chip's fill as drawn now (transparent for Unsure).
  [[nodiscard]] QColor fillColour() const;
  [[nodiscard]] QColor textColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bindings::Triage split_;
  QString text_;
  QFont font_;
};

// A 12 by 12 borderless button drawing a cross in "text.tertiary".
class RemoveRuleButton : public QAbstractButton {
 public:
  explicit RemoveRuleButton(QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override { return {12, 12}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One rule of "Your rules": the subject, its split chip or note at the far side, and a remove button
// shown on the cursor row only. The cursor row is highlighted with a bar at its leading edge.
class RuleRowView : public QWidget {
 public:
  explicit RuleRowView(const models::PanelRule& rule, QWidget* parent = nullptr);

  std::function<void()> onSelect;
  std::function<void()> onRemove;

  [[nodiscard]] bool isCursor() const { return isCursor_; }
  void setIsCursor(bool cursor);
  [[nodiscard]] bool rtl() const { return rtl_; }
  [[nodiscard]] QAbstractButton* remove() const { return remove_; }
  [[nodiscard]] QLabel* subject() const { return subject_; }
  // The chip or the note label.
  [[nodiscard]] QWidget* trailing() const { return trailing_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool isCursor_ = false;
  bool rtl_;
  QLabel* subject_ = nullptr;
  QWidget* trailing_ = nullptr;
  RemoveRuleButton* remove_ = nullptr;
};

// Makes `widget` one accessible element with `role` and `name` (its children are not read out on
// their own); `hideFromAccessibility` leaves a view out of the accessible tree altogether.
void makeOneAccessibleElement(QWidget& widget, QAccessible::Role role, const QString& name);
void hideFromAccessibility(QWidget& widget);
// Gives `widget` a role and name of its own while its children stay readable.
void setAccessibleGroup(QWidget& widget, QAccessible::Role role, const QString& name);

}  // namespace velmorant::shell::reader
