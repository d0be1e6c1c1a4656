// The toast: the transient message at the bottom of the main window through which every feature
// reports the outcome of an action, with an optional Undo button, and the undo-send countdown
// ("Sending to Ann · 7 s") with its shrinking accent bar, ending in "Sending…".
//
// A child of the window's content, not a window of its own; the host places it (`placeAbove`).
// Each message is announced to assistive technology as an alert. A message hides itself 4.5 s
// after it was shown; a countdown never does. Timers come from a `TimerSource`, so tests run the
// countdown at once. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmorant/shell/session/timer_source.hpp"

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace velmorant::shell {

class PanelShadow;

class ToastView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kHideAfter{4500};
  static constexpr std::chrono::milliseconds kTick{1000};
  static constexpr int kMaxLines = 4;
  static constexpr int kMaxTextWidth = 480;
  // Room around the panel for its shadow, inside the view's bounds.
  static constexpr QMargins kShadowMargins{24, 12, 24, 36};

  explicit ToastView(QWidget* parent = nullptr, std::shared_ptr<TimerSource> timers = TimerSource::system());
  ~ToastView() override;

  // Called by the Undo button; the host performs its undo command, as the key would.
  std::function<void()> onUndo;
  // Tells assistive technology: by default an alert event for the toast, whose accessible name is
  // already the spoken text.
  std::function<void(const QString& spoken)> announce;
  // The display of the undo command's first key ("Ctrl+Z"); call `updateUndoTitle` after setting.
  std::optional<std::string> undoKey;

  using QWidget::show;
  // Shows `text`; the Undo button only when `undoable`. Restarts the automatic hide. A text that
  // does not end in " s" stops a running countdown.
  void show(const std::string& text, bool undoable);
  // Starts the undo-send countdown for a hold of `holdMs` milliseconds.
  void showHold(const std::string& message, long long holdMs);
  // "Undo · <key>" with an undo key, else "Undo".
  void updateUndoTitle();
  // The Undo button's action.
  void undoTapped();

  // Centres the toast horizontally in its parent with the panel's bottom edge at `bottom`; its text
  // wraps to keep the toast inside the parent, the panel a shadow's room from either edge. A new
  // message, and a resize of the parent, centre it again.
  void placeAbove(int bottom);

  // What a test or the host reads back.
  [[nodiscard]] QString text() const;  // the whole message, also where the label cuts it
  [[nodiscard]] QLabel* label() const { return label_; }
  [[nodiscard]] QPushButton* undoButton() const { return undo_; }
  [[nodiscard]] QWidget* holdBar() const { return holdBar_; }
  [[nodiscard]] int holdLeft() const { return holdLeft_; }
  [[nodiscard]] bool counting() const { return holdTimer_ != nullptr; }
  [[nodiscard]] bool hidePending() const { return hideWork_ != nullptr; }
  [[nodiscard]] double opacity() const;
  // True while the toast fades in or out: what it shows then is part-way to its settled look (a
  // picture of it taken then has the text washed into the window behind it).
  [[nodiscard]] bool fading() const;
  // The panel inside the view's bounds (the rest is the shadow's room).
  [[nodiscard]] QRect panelRect() const;
  // The fade's length now: 0.15 s, or 0.1 s with reduce motion.
  [[nodiscard]] static std::chrono::milliseconds fadeDuration();
  // `text` cut to four lines of `width` (480) points in the toast's font, the last one ending in "…".
  [[nodiscard]] static QString cutToLines(const QString& text, const QFont& font, int width = kMaxTextWidth);
  // The narrowest the text is wrapped to, however narrow the parent.
  static constexpr int kMinTextWidth = 160;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The widest the text may be: 480, less where the parent is too narrow for the whole toast.
  [[nodiscard]] int textRoom() const;
  void centre();
  // Wraps the text for the parent's width, sizes the toast to it and centres it.
  void refit();
  void hideToast();
  void fadeTo(double opacity);
  void tickHold(const std::string& message, long long holdMs);
  void setMessage(const QString& text);
  void setHoldBarWidth(int width);
  void applyColours();

  std::shared_ptr<TimerSource> timers_;
  QLabel* label_;
  QPushButton* undo_;
  QWidget* holdBar_ = nullptr;  // created on first use
  QString text_;
  std::unique_ptr<Timer> hideWork_;
  std::unique_ptr<Timer> holdTimer_;
  std::unique_ptr<PanelShadow> shadow_;
  int holdLeft_ = 0;
  std::optional<int> placedGap_;  // from the panel's bottom edge to the parent's, once placed
  QGraphicsOpacityEffect* fade_;
  QPointer<QPropertyAnimation> animation_;
};

}  // namespace velmorant::shell
