// The interface's icons: named symbols drawn from the bundled SVG artwork, tinted with one colour,
// at a point size and the screen's pixel density. Every view of the list and the reader takes its
// icons from here, so one name, size and colour is rendered once for the whole process.
//
// The names are the interface's own ("tray", "flag.fill", "sparkle"); the table that maps them to
// artwork is app/shell/src/list/symbol_table.txt. A name without artwork gives an empty pixmap,
// never an error. Main thread only.
#pragma once

#include <QPixmap>
#include <QString>

#include <cstddef>

#include "velmorant/shell/theme/theme_colour.hpp"

namespace velmorant::shell::list {

// How heavy a symbol's strokes are drawn.
enum class SymbolWeight { light, regular, semibold };

// The symbol `name` at `pointSize` (its square's side), tinted with `colour` as it resolves now,
// for `devicePixelRatio` (0: the application's). The pixmap carries that ratio, so its logical
// size is the point size. Cached under the name, size, weight, resolved RGBA and ratio; the cache
// only grows. Unknown names give an empty pixmap, cached like any other.
[[nodiscard]] QPixmap symbolImage(const QString& name, double pointSize, const ThemeColour& colour,
                                  SymbolWeight weight = SymbolWeight::regular, double devicePixelRatio = 0);
// The same with a colour resolved already.
[[nodiscard]] QPixmap symbolImage(const QString& name, double pointSize, const QColor& colour,
                                  SymbolWeight weight = SymbolWeight::regular, double devicePixelRatio = 0);
// Whether artwork exists for `name`.
[[nodiscard]] bool hasSymbol(const QString& name);
// How many entries the cache holds (for tests and measurements).
[[nodiscard]] std::size_t symbolCacheSize();

}  // namespace velmorant::shell::list
