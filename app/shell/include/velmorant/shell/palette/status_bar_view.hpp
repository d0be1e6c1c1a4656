// The one-line strip along the bottom of the main window: a coloured sync dot, the sync state in
// words, an optional detail, the pending two-key chord ("G" in a key cap, then "then I inbox ·
// …"), and two fixed key hints, "Ctrl+K" Commands and "?" Shortcuts. While the state needs the
// user (an account must sign in again) the whole bar is a button.
//
// A child of the window's content, 28 points high, driven by the main window. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "velmorant/shell/theme/theme_colour.hpp"

class QLabel;

namespace velmorant::shell {

class KeyCap;

class StatusBarView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 28;

  explicit StatusBarView(QWidget* parent = nullptr);

  // Shows a new state; the dot's colour is resolved now, in the appearance in effect.
  void setSyncState(const std::string& state, const std::string& detail, const ThemeColour& dot);
  // The registry's chord hint while a chord is pending; none when it ends.
  void setChordHint(const std::optional<std::string>& hint);
  // With an action the bar is a button that runs it; without, plain text.
  void setOnActivate(std::function<void()> action);

  [[nodiscard]] QLabel* stateLabel() const { return state_; }
  [[nodiscard]] QLabel* detailLabel() const { return detail_; }
  [[nodiscard]] KeyCap* chordKey() const { return chordKey_; }
  [[nodiscard]] QLabel* chordLabel() const { return chord_; }
  [[nodiscard]] QWidget* dot() const { return dot_; }
  [[nodiscard]] QColor dotColour() const { return dotColour_; }
  [[nodiscard]] KeyCap* commandsCap() const { return commandsCap_; }
  [[nodiscard]] KeyCap* shortcutsCap() const { return shortcutsCap_; }
  [[nodiscard]] const std::string& chordHint() const { return chordHint_; }
  [[nodiscard]] bool activatable() const { return static_cast<bool>(onActivate_); }

  [[nodiscard]] QSize sizeHint() const override;

 public Q_SLOTS:
  // The accessible press: runs the action when there is one.
  bool performAccessiblePress();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateAccessibleName();
  void fitTexts();

  QWidget* dot_;
  QLabel* state_;
  QLabel* detail_;
  KeyCap* chordKey_;
  QLabel* chord_;
  KeyCap* commandsCap_;
  QLabel* commands_;
  KeyCap* shortcutsCap_;
  QLabel* shortcuts_;
  std::string chordHint_;
  QColor dotColour_;
  std::function<void()> onActivate_;
};

}  // namespace velmorant::shell
