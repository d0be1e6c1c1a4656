// A radio button whose mark is drawn in the theme's colours, so that it stands out in the light
// and the dark appearance alike: the style's own mark takes its ring from the window colour made
// darker, which on a dark window is nearly black on nearly black. The label is the style's.
#pragma once

#include <QRadioButton>

namespace velmorant::shell {

class ThemedRadioButton final : public QRadioButton {
 public:
  ThemedRadioButton(const QString& text, QWidget* parent);

  // The colours the mark is drawn in now: its ring, its inside and the dot of a chosen button.
  [[nodiscard]] QColor ringColour() const;
  [[nodiscard]] QColor fillColour() const;
  [[nodiscard]] QColor dotColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmorant::shell
