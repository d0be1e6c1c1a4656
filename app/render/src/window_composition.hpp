// How a top-level window's frames reach the screen once a web view has been in it. A widget that
// draws into a texture (a web view's surface) makes Qt compose its whole window through the
// graphics API at every frame: the backing store copied, uploaded and drawn again with the
// textures, even for a frame that changed one list row. Qt never turns this off, so a window that
// showed one mail body would compose every later frame that way; where OpenGL is software (a
// virtual X server, a remote session) that is most of a frame's cost. `returnToRaster` puts such a
// window back on the plain raster path once no texture widget is left in it; when one comes back,
// Qt composes again, and the first composed frame takes the whole backing store so that it does
// not show what the raster frames left out of the composed picture. Main thread only.
#pragma once

#include <chrono>

class QWidget;

namespace velmorant::render {

// Whether this build can put a window back on the raster path: Qt's private widget headers were
// found when it was configured, and the platform is X11 (elsewhere the window is left as Qt has it).
[[nodiscard]] bool rasterReturnAvailable();

// Whether the frames of `widget`'s window are composed through the graphics API now (false when
// this build cannot tell).
[[nodiscard]] bool composesThroughTextures(const QWidget* widget);

// Whether any widget of `widget`'s window (other top-level windows aside) draws into a texture.
[[nodiscard]] bool holdsTextureWidget(const QWidget* widget);

// Puts `widget`'s window back on the raster path when it composes through textures and holds no
// texture widget any more; answers whether it did.
bool returnToRaster(QWidget* widget);

// How long a window stays composed after the last web view left it. Going back to composed
// frames costs the next thread opening tens of milliseconds where OpenGL is software, and a
// reader closed is often opened again at once (the next thread); a window left without a body
// for longer gets raster frames.
inline constexpr std::chrono::milliseconds kRasterReturnDelay{1500};

// Calls `returnToRaster` for `widget`'s window once `kRasterReturnDelay` has passed (nothing if the
// window is gone by then); a web view that entered meanwhile keeps it composed.
void returnToRasterLater(QWidget* widget);

// Keeps `widget`'s window the active one when Qt gives it a new native window. The first texture
// widget to enter a window drawn by raster makes Qt destroy that window's native window and make
// another, and the keyboard focus the window system gave the old one goes with it (on X11 without
// a window manager it goes nowhere: no key reaches the program until it is clicked). A window that
// held the focus when its native window went asks for it again once the new one is shown, and the
// widget that had the keyboard focus in it gets it back. Installed once per window; later calls do
// nothing. Main thread only.
void keepActiveAcrossNewSurface(QWidget* widget);

}  // namespace velmorant::render
