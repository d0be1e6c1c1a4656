// Counts the bytes the whole process holds through `operator new` (every thread), and the most it
// held since the last reset: a test shows that a transfer never held a body whole by comparing
// the peak with the body's size. Linking a call to these functions replaces the global
// `operator new` and `operator delete` (not the aligned forms) of the test program.
#pragma once

#include <cstdint>

namespace velmorant::testing {

[[nodiscard]] std::uint64_t heap_in_use();
// The peak starts again from what is in use now.
void reset_heap_peak();
[[nodiscard]] std::uint64_t heap_peak();

}  // namespace velmorant::testing
