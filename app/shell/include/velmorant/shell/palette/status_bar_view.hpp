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
#include <vector>

#include "velmorant/shell/theme/theme_colour.hpp"

class QLabel;

namespace velmorant::shell {

class KeyCap;

class StatusBarView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 28;

  // One part of the detail beside the state, shown joined by " · " in the order given.
  struct Detail {
    std::string text;
    // The same in fewer words ("4 threads" for "4 threads in this view"); empty when there is none.
    std::string shorter;
    // A minor part gives way before the others: in a bar too narrow for every part the minor ones,
    // in the order given, take their shorter form and then are left out; only then do the key hints
    // give way to the others, and a part that still cannot show whole is cut, whole in its tooltip.
    bool minor = false;
  };

  explicit StatusBarView(QWidget* parent = nullptr);

  // Shows a new state; the dot's colour is resolved now, in the appearance in effect. A detail
  // given as one text is one minor part. A state that gives way (one that asks nothing of the
  // user: synced, syncing) is cut, whole in its tooltip, or left out beside its dot before a part
  // of the detail that is not minor is cut; any other state keeps its words first.
  void setSyncState(const std::string& state, const std::string& detail, const ThemeColour& dot);
  void setSyncState(const std::string& state, std::vector<Detail> details, const ThemeColour& dot,
                    bool stateGivesWay = false);
  // The registry's chord hint while a chord is pending; none when it ends.
  void setChordHint(const std::optional<std::string>& hint);
  // With an action the bar is a button that runs it; without, plain text.
  void setOnActivate(std::function<void()> action);

  [[nodiscard]] QLabel* stateLabel() const { return state_; }
  // The detail as it shows: the parts that fit, each whole or shorter.
  [[nodiscard]] QLabel* detailLabel() const { return detail_; }
  // Every part of the detail, whole, shown or not.
  [[nodiscard]] QString wholeDetail() const;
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
  // The detail's texts, from every part whole to the least that is left once the minor parts
  // have given way.
  [[nodiscard]] std::vector<QString> detailForms() const;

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
  std::vector<Detail> details_;
  bool stateGivesWay_ = false;
  QColor dotColour_;
  std::function<void()> onActivate_;
};

}  // namespace velmorant::shell
