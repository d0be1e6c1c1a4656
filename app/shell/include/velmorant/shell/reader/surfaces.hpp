// Three small views of the reader that others reuse: a plain container whose content starts at the
// top (`FlippedView`, the document of scrolling columns), a flat view filled with one colour
// (`SurfaceView`, the reader's root and the window's content) and the frame a docked composer sits
// in (`DockHost`, outlined in the accent colour while a composer is docked). Main thread only.
#pragma once

#include <QWidget>

#include "velmorant/shell/theme/theme_colour.hpp"

namespace velmorant::shell::reader {

// Widgets lay out from the top-left corner already; the class names the role so that scrolling
// columns read alike and a subview placed at y 0 sits at the top edge.
class FlippedView : public QWidget {
 public:
  explicit FlippedView(QWidget* parent = nullptr);
};

// Filled with `colour`, resolved again at every paint, so a switch between light, dark and high
// contrast recolours it without rebuilding it. No border and no corner radius.
class SurfaceView : public QWidget {
 public:
  explicit SurfaceView(ThemeColour colour, QWidget* parent = nullptr);
  [[nodiscard]] const ThemeColour& colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeColour colour_;
};

// The frame of a docked composer. The reader decides its shape: `setDocked(true)` gives corner
// radius 12, clipped content and a border 1.5 wide; `setDocked(false)` takes the border away. The
// border colour is the accent (the desktop's accent while the user follows it), read at each paint.
class DockHost : public QWidget {
 public:
  explicit DockHost(QWidget* parent = nullptr);

  void setDocked(bool docked);
  [[nodiscard]] bool isDocked() const { return borderWidth_ > 0; }
  [[nodiscard]] double borderWidth() const { return borderWidth_; }
  [[nodiscard]] double cornerRadius() const { return cornerRadius_; }
  // The border colour as the next paint draws it.
  [[nodiscard]] static QColor borderColour();

 protected:
  void childEvent(QChildEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateMask();

  QWidget* border_ = nullptr;
  double borderWidth_ = 0;
  double cornerRadius_ = 0;
};

}  // namespace velmorant::shell::reader
