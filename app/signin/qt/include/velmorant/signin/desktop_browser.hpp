// Opens an address in the desktop's browser (QDesktopServices), from any thread.
#pragma once

#include <string>

namespace velmorant::signin {

// False when the desktop could not open it (or no QGuiApplication exists).
[[nodiscard]] bool openInDesktopBrowser(const std::string& url);

}  // namespace velmorant::signin
