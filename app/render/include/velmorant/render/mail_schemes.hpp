// The two URL schemes of mail pages: "vl-mail:<token>" serves a render's body page and
// "vl-cid:<token>/<content id>" its inline images. Both are registered as secure schemes once per
// process, before the first web-engine profile exists (the mail profile registers them itself, so
// the engine can be loaded after the QApplication).
#pragma once

namespace velmorant::render {

inline constexpr char kMailScheme[] = "vl-mail";
inline constexpr char kCidScheme[] = "vl-cid";

// Call before the first web-engine profile; later calls do nothing.
void registerMailSchemes();

}  // namespace velmorant::render
