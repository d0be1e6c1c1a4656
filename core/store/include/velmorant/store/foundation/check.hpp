// Invariant checks. `VL_ASSERT(c)` states something the code relies on; debug builds stop at once
// with the expression and its place when it does not hold, other builds do not evaluate it.
// `VL_ALWAYS(c)` and `VL_NEVER(c)` mark the condition of a defensive branch that stays in every
// build: the condition is believed always true (false), debug builds stop when it is not, and
// other builds take the branch as written. Only for what the code itself guarantees; input from
// outside (files, providers, stored rows) is checked with ordinary errors.
#pragma once

namespace velmorant::detail {
[[noreturn]] void invariant_failed(const char* expression, const char* file, int line);
}  // namespace velmorant::detail

#ifndef NDEBUG
#define VL_ASSERT(c) \
  (static_cast<bool>(c) ? static_cast<void>(0) : ::velmorant::detail::invariant_failed(#c, __FILE__, __LINE__))
#define VL_ALWAYS(c) \
  (static_cast<bool>(c) ? true : (::velmorant::detail::invariant_failed(#c, __FILE__, __LINE__), false))
#define VL_NEVER(c) \
  (static_cast<bool>(c) ? (::velmorant::detail::invariant_failed(#c, __FILE__, __LINE__), true) : false)
#else
#define VL_ASSERT(c) static_cast<void>(sizeof(static_cast<bool>(c)))
#define VL_ALWAYS(c) static_cast<bool>(c)
#define VL_NEVER(c) static_cast<bool>(c)
#endif
