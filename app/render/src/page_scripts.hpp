// The scripts mail pages run in the application's own script world (never the page's).
#pragma once

#include <QColor>
#include <QString>

namespace velmorant::render::scripts {

// Measures the page after every layout change and posts its height when it changes.
[[nodiscard]] const QString& pageHeight();
// Gives the page-height script its message call: posts go to the "vlPageHeight" channel object
// together with the page's address. Runs before the page-height script.
[[nodiscard]] const QString& heightBridge();
// Asks again for inline images that did not arrive; returns how many.
[[nodiscard]] const QString& retry();
// Frees boxes whose height or overflow cuts off their content; returns how many.
[[nodiscard]] const QString& release();
// The text-size adjustment for a scale (1.15 writes 115%).
[[nodiscard]] QString textSize(double scale);
// Marks the page's root element for the dark scheme, or takes the mark away.
[[nodiscard]] QString scheme(bool dark);
// Gives the page's root element `colour` as its background (opaque).
[[nodiscard]] QString backdrop(const QColor& colour);
// Hides the page's own scroll bars (those of boxes inside it stay), or shows them again.
[[nodiscard]] QString ownScrollBars(bool shown);
// "window.scrollTo(0, <y>)" with y in its shortest form.
[[nodiscard]] QString scrollTo(double y);
// The channel library the bridge talks through.
[[nodiscard]] const QString& webChannel();

}  // namespace velmorant::render::scripts
