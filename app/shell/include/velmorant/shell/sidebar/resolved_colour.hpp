// A theme colour resolved for one view. Views are drawn in the application's appearance unless
// they, or a view around them, are given an appearance of their own (a preview of the dark look
// inside a light window, a card drawn for a screenshot); views that set colours once on a widget
// (palettes, style sheets, layer-like fills) ask here so that they follow their own appearance.
#pragma once

#include <QColor>

#include <optional>

#include "velmorant/shell/theme/theme_colour.hpp"

class QWidget;

namespace velmorant::shell::sidebar {

// Gives `widget` and the views inside it an appearance of their own, or none to follow the
// application again. The caller repaints.
void setAppearanceOverride(QWidget& widget, std::optional<Appearance> appearance);
// The appearance `widget` is drawn in: the nearest own appearance on the way up to its window, else
// the application's. Without a widget, the application's.
[[nodiscard]] Appearance effectiveAppearance(const QWidget* widget);
// `colour` as it resolves under `widget`'s appearance; the application's resolution without one.
[[nodiscard]] QColor resolvedColour(const ThemeColour& colour, const QWidget* widget);

}  // namespace velmorant::shell::sidebar
