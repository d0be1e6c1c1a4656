// Text of unknown direction (a person's or an account's name, a folder's) set inside a sentence
// of the program's own: isolated, so that its direction never reorders the sentence around it. A
// right-to-left name took the number after it into its own run ("Sending to 9 · سلمى s" for
// "Sending to سلمى · 9 s"), and one at a sentence's start made the whole sentence right to left.
#pragma once

#include <string>
#include <string_view>

namespace velmorant {

// U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE, in UTF-8.
inline constexpr std::string_view kFirstStrongIsolate = "\xE2\x81\xA8";
inline constexpr std::string_view kPopDirectionalIsolate = "\xE2\x81\xA9";

// `text` between the two, taking its direction from its own first strong letter; empty text
// stays empty.
[[nodiscard]] std::string bidi_isolated(std::string_view text);

}  // namespace velmorant
