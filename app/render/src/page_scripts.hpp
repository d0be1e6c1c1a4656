// The scripts mail pages run in the application's own script world (never the page's).
#pragma once

#include <QColor>
#include <QString>

namespace velmorant::render::scripts {

// Measures the page after every layout change and posts its height when it changes.
[[nodiscard]] const QString& pageHeight();
// Gives the page scripts their message calls: heights and scroll offsets go to the "vlPageHeight"
// channel object together with the page's address. Runs before the other scripts.
[[nodiscard]] const QString& heightBridge();
// Scrolls the page for its owner (vlScrollTo, each scroll numbered) and posts the offset whenever
// the page scrolls on its own (a focused link, an anchor, found text, a selection dragged past the
// edge), with the number of the owner's last scroll.
[[nodiscard]] const QString& scrollReport();
// Posts once the page has drawn a frame with its content, and again each time it comes back into
// view.
[[nodiscard]] const QString& paintReport();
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
// The owner's scroll number `asked` to y (in its shortest form), through vlScrollTo where the page
// has it, else window.scrollTo.
[[nodiscard]] QString scrollTo(double y, long long asked);
// Gives the page's root the scroll padding of `top` and `bottom` page pixels, so that what the
// page brings into view on its own lands between them.
[[nodiscard]] QString scrollPadding(double top, double bottom);
// The channel library the bridge talks through.
[[nodiscard]] const QString& webChannel();

}  // namespace velmorant::render::scripts
