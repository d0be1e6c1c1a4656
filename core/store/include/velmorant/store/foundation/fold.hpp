// Search text folding as the store's full-text tokenizer uses it. The folding itself lives with
// the text preparation library (the bottom layer), so that name keys, search, rules and the
// tokenizer all fold with one piece of code.
#pragma once

#include "velmorant/sanitize/fold.hpp"
