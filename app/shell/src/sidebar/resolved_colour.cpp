#include "velmorant/shell/sidebar/resolved_colour.hpp"

#include <QVariant>
#include <QWidget>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::sidebar {
namespace {

constexpr const char* kAppearanceProperty = "velmorantAppearance";
constexpr int kDark = 1;
constexpr int kHighContrast = 2;

}  // namespace

void setAppearanceOverride(QWidget& widget, std::optional<Appearance> appearance) {
  if (!appearance) {
    widget.setProperty(kAppearanceProperty, QVariant());
    return;
  }
  widget.setProperty(kAppearanceProperty, (appearance->dark ? kDark : 0) | (appearance->highContrast ? kHighContrast : 0));
}

Appearance effectiveAppearance(const QWidget* widget) {
  for (const QWidget* view = widget; view != nullptr; view = view->parentWidget()) {
    const QVariant own = view->property(kAppearanceProperty);
    if (own.isValid()) {
      const int bits = own.toInt();
      return Appearance{(bits & kDark) != 0, (bits & kHighContrast) != 0};
    }
    if (view->isWindow()) break;
  }
  return Theme::appearance();
}

QColor resolvedColour(const ThemeColour& colour, const QWidget* widget) {
  QColor result = colour.resolve();  // the application's, kept when there is no view
  if (widget != nullptr) result = colour.resolve(effectiveAppearance(widget));
  return result;
}

}  // namespace velmorant::shell::sidebar
