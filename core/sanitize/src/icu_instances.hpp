// ICU's normalisers and its root locale, made once on first use. ICU guards their making with a
// once-flag of its own, compiled into its library, which the thread checker cannot see through:
// two threads meeting one for the first time look to it like a race. Taken through the statics
// here, the making is ordered before every use on every thread, as the language's own guard does.
#pragma once

#include <unicode/locid.h>
#include <unicode/normalizer2.h>

namespace velmorant::icu_instances {

// Null when ICU's data cannot give the form.
[[nodiscard]] const icu::Normalizer2* nfd();
[[nodiscard]] const icu::Normalizer2* nfkc();
[[nodiscard]] const icu::Locale& root();

}  // namespace velmorant::icu_instances
