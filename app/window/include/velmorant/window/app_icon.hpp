// The program's own icon, drawn from the same artwork the desktop entry installs
// (packaging/linux), at the sizes window managers and dialogs ask for.
#pragma once

#include <QIcon>
#include <QImage>

#include <vector>

namespace velmorant::window {

// The artwork drawn at 16 to 256 px, smallest first (empty only when the artwork is missing from
// the program). Any thread: the launch draws them beside the window's construction.
[[nodiscard]] std::vector<QImage> applicationIconImages();

// The icon made of those drawings (empty when there are none). Main thread only.
[[nodiscard]] QIcon applicationIcon(std::vector<QImage> images);

// The icon drawn now. Main thread only.
[[nodiscard]] QIcon applicationIcon();

}  // namespace velmorant::window
