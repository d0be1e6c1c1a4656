// Starting llama.cpp once per process (private to the local runtimes).
#pragma once

namespace velmorant::ai::llama {

// Routes llama.cpp's log through ours, loads the CPU backend variant that suits this processor
// from the build's library folder and initialises the backend; runs once, later calls return at
// once. Only in builds that have llama.cpp.
void ensure_backend();

}  // namespace velmorant::ai::llama
