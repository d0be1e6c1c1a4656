// The program's own icon, drawn from the same artwork the desktop entry installs
// (packaging/linux), at the sizes window managers and dialogs ask for. Main thread only.
#pragma once

#include <QIcon>

namespace velmorant::window {

// The icon at 16 to 256 px (empty only when the artwork is missing from the program).
[[nodiscard]] QIcon applicationIcon();

}  // namespace velmorant::window
