// Names the calling thread for debuggers and process listings.
#pragma once

#include <string_view>

namespace velmorant::detail {

// Linux keeps at most 15 bytes of a thread name; longer names are cut to that prefix.
void set_current_thread_name(std::string_view name);

}  // namespace velmorant::detail
