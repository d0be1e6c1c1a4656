// The llama.cpp backend shared by the local model runtimes: whether this build has it, and where
// its log goes.
#pragma once

#include <functional>
#include <string_view>

namespace velmorant::ai::llama {

// What the local models report in a build configured without llama.cpp.
inline constexpr std::string_view kNoRuntime = "this build has no llama.cpp";

// True when this build carries llama.cpp (the VELMORANT_LLAMA option).
[[nodiscard]] bool available();

enum class LogLevel { Debug, Info, Warn, Error };

// Receives llama.cpp's log one whole line at a time (without the line break). The default sink
// writes warnings and errors to stderr and drops the rest. Set it before the first model loads;
// a sink must not call back into a runtime.
using LogSink = std::function<void(LogLevel, std::string_view)>;
void set_log_sink(LogSink sink);

}  // namespace velmorant::ai::llama
