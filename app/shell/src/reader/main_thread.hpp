// The reader's views run on the main thread only; each entry point from the toolkit says so.
#pragma once

#include <velmorant/render/main_thread.hpp>

namespace velmorant::shell::reader {

using render::requireMainThread;

}  // namespace velmorant::shell::reader
