// Checks of a window as a person sees it, for tests that drive the real window: every shown
// label and button holds its text, no two shown sibling widgets cover each other, no shown widget
// runs past its parent's edge (what lies beyond is cut off), and every text stands out from what
// is behind it (read from the grabbed pixels).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace velmorant::window::screen {

enum class Check { fits, overlap, contrast, outside };

struct Problem {
  std::string screen;
  Check check;
  std::string widget;  // objectName, else class, accessible name and text
  std::string detail;  // the numbers
  [[nodiscard]] std::string describe() const;
};

// A problem known and being mended elsewhere: matched by its screen (the name up to the first
// '/', or "*"), its check and a part of its widget's name.
struct Known {
  const char* screen;
  Check check;
  const char* widget;
  const char* why;
};

// The smallest contrast ratio text must have against its background.
constexpr double kMinContrast = 4.5;

// The contrast ratio of two colours (1 to 21), from their relative luminance.
[[nodiscard]] double contrastRatio(const QColor& a, const QColor& b);

// The contrast of the strongest ink in `area` of `image` against the area's commonest colour;
// nullopt when the area is one colour (nothing drawn there).
struct Ink {
  QColor background;
  QColor text;
  double ratio = 1;
};
[[nodiscard]] std::optional<Ink> inkContrast(const QImage& image, const QRect& area);

// The share of the pixels of `a` and `b` (the same size) that differ noticeably (1 when the sizes
// differ): what the X server shows against the widgets drawn afresh.
[[nodiscard]] double differing(const QImage& a, const QImage& b);

// The name a problem gives `widget`.
[[nodiscard]] std::string widgetName(const QWidget* widget);

// Every problem in the shown top-level window `top`, named under `screen`.
[[nodiscard]] std::vector<Problem> check(QWidget* top, const std::string& screen);

// Every problem in every shown top-level window but tooltips, named under `screen`.
[[nodiscard]] std::vector<Problem> checkShown(const std::string& screen);

// Where each of `pieces` (found in `text` one after the other) is drawn, left and right, when
// `text` is laid out on one line in `font` as a label lays it out: the paragraph's direction from
// its first strong letter, each run in its own direction. Empty for a piece not found.
[[nodiscard]] std::vector<std::pair<double, double>> shownSpans(const QString& text, const QFont& font,
                                                                const QStringList& pieces);
// Whether `pieces` are drawn left to right, each after the one before, as a sentence of ours
// reads; else what is drawn where.
[[nodiscard]] std::optional<std::string> outOfOrder(const QString& text, const QFont& font, const QStringList& pieces);

// Shows every window in the light or the dark appearance: the theme's colours and the
// application's palette.
void showAppearance(bool dark);

// The problems not in `known`; `used` counts, per entry of `known`, the problems it matched.
[[nodiscard]] std::vector<Problem> unexpected(const std::vector<Problem>& problems, const std::vector<Known>& known,
                                             std::vector<int>* used = nullptr);

}  // namespace velmorant::window::screen
