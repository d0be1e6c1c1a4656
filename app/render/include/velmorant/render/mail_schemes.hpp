// The two URL schemes of mail pages: "vl-mail:<token>" serves a render's body page and
// "vl-cid:<token>/<content id>" its inline images. Both are registered as secure schemes once per
// process, before the QApplication exists.
#pragma once

namespace velmorant::render {

inline constexpr char kMailScheme[] = "vl-mail";
inline constexpr char kCidScheme[] = "vl-cid";

// Call in main() before constructing the QApplication; later calls do nothing.
void registerMailSchemes();

}  // namespace velmorant::render
