// The small outlined label in which the interface shows a key or a key chord ("Ctrl+K", "G I"):
// palette rows, the status bar, the shortcut sheet, the list's bars and the triage panel. A view
// that draws its own rows instead of holding widgets draws the same cap with `KeyCap::draw`.
//
// The cap is 18 points high whatever the text size, its text semibold at 11 points scaled, in
// `text.secondary`, on a fixed grey fill with a fixed grey outline that read on light and dark
// backgrounds alike. It is not an accessible element of its own: whoever holds it names the keys
// in its own accessible name.
#pragma once

#include <QFont>
#include <QLabel>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace velmorant::shell {

class KeyCap final : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kHeight = 18;
  static constexpr int kPadding = 10;  // added to the text's width
  static constexpr double kRadius = 4.0;

  explicit KeyCap(const QString& text = {}, QWidget* parent = nullptr);

  // The text's width plus 10, and 18 high.
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

  // The cap's font for the text size in effect now.
  [[nodiscard]] static QFont capFont();
  // The size a cap with `text` takes.
  [[nodiscard]] static QSize sizeFor(const QString& text);
  // Draws a cap filling `rect` with `text` centred: the one drawing every cap goes through. On the
  // cursor's tint the text takes the primary colour, which stands out from the tinted cap.
  static void draw(QPainter& painter, const QRectF& rect, const QString& text, bool onCursor = false);

  // The cap sits on the cursor row.
  void setOnCursor(bool onCursor);
  // Where the text's line box sits in `bounds`: the spare height split evenly, rounded down above.
  [[nodiscard]] static QRect textRect(const QRect& bounds, int lineHeight);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool onCursor_ = false;
};

}  // namespace velmorant::shell
