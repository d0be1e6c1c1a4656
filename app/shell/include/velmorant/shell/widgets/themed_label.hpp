// A label drawn in a theme colour that follows the appearance (light, dark, contrast) at once,
// optionally cutting its text at the tail on one line instead of growing (it then gives way first
// when its row runs out of room, and a cut text is whole in its tooltip). Wrapped, it asks for the
// room its lines need (`WrappedLabel`).
#pragma once

#include "velmorant/shell/widgets/wrapped_label.hpp"

#include "velmorant/shell/theme/theme_colour.hpp"

namespace velmorant::shell {

// A label that draws `shown`, a cut form of its text, puts the whole text in its tooltip (and
// takes it away once the text shows whole), unless it was given a tooltip of its own; `cutTip` is
// the tooltip it set last.
void showCutTip(QLabel& label, QString& cutTip, const QString& shown);

class ThemedLabel final : public WrappedLabel {
 public:
  ThemedLabel(const QString& text, ThemeColour colour, QWidget* parent, bool elide = false);

  void setColour(const ThemeColour& colour);
  [[nodiscard]] const ThemeColour& colour() const { return colour_; }
  // The colour the text is drawn in now.
  [[nodiscard]] QColor shownColour() const { return palette().color(QPalette::WindowText); }

  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply();

  ThemeColour colour_;
  bool elide_;
  QString cutTip_;  // the tooltip this label set for its cut text
};

}  // namespace velmorant::shell
