// A label whose word-wrapped text asks a layout for the room it draws in: as wide as its longest
// line unwrapped, at most its maximum width, and as high as its lines at that width. QLabel's own
// hint narrows a wrapped text to a half or a quarter of its room, and its height for a width does
// not heed the maximum width, so a layout that aligns such a label (or caps its width) gives it
// fewer lines than it draws: the text runs over its neighbours and is cut at its top and bottom.
// Without word wrap it is a plain QLabel.
#pragma once

#include <QLabel>

namespace velmorant::shell {

class WrappedLabel : public QLabel {
 public:
  explicit WrappedLabel(QWidget* parent = nullptr) : QLabel(parent) {}
  WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] int heightForWidth(int width) const override;
};

}  // namespace velmorant::shell
