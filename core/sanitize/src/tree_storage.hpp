// Storage for the tree's character data, drawn from what the thread's dropped nodes left behind
// (see Node::~Node): a parse makes and drops thousands of child lists, attribute lists and texts,
// and the general allocator sorts every freed buffer back into its bins.
#pragma once

#include <string>
#include <string_view>

namespace velmorant::html::detail {

// A string holding `text`, in a spare character buffer of this thread when one fits.
[[nodiscard]] std::string spare_string(std::string_view text);

}  // namespace velmorant::html::detail
