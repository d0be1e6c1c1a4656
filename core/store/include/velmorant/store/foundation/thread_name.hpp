// Names the calling thread for debuggers and process listings, and lowers its priority.
#pragma once

#include <string_view>

namespace velmorant::detail {

// Linux keeps at most 15 bytes of a thread name; longer names are cut to that prefix.
void set_current_thread_name(std::string_view name);

// Leaves the processors to every other thread that wants them (Linux's idle scheduling class) for
// the rest of the calling thread's life: for work nobody waits on, such as the file check after an
// open, which would otherwise take processor time from the window's first frame.
void run_current_thread_at_idle_priority();

}  // namespace velmorant::detail
