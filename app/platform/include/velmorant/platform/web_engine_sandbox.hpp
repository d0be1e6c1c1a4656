// The web engine's sandbox and the root user. The engine (Qt WebEngine) keeps mail pages in a
// sandbox that needs an unprivileged user: started by root with the sandbox on, it refuses and
// ends the whole process ("Running as root without --no-sandbox is not supported"). So for root,
// and only for root, the program starts the engine without its sandbox, as the README tells a
// person running it as root to do by hand, and says so in the log. Every other user keeps it.
#pragma once

#include <string>
#include <vector>

#include "velmorant/platform/perf_report.hpp"

namespace velmorant::platform {

enum class EngineSandbox {
  on,           // not root: the engine starts with its sandbox
  offForRoot,   // root: the program turns the sandbox off before the engine starts
  offAlready,   // root, and the sandbox was already turned off for this run (environment or arguments)
};

// What the engine's start needs for effective user `uid`, with the process's `environment` and
// the program's `arguments`. The sandbox is already off when QTWEBENGINE_DISABLE_SANDBOX is set,
// or "--no-sandbox" is one of the flags in QTWEBENGINE_CHROMIUM_FLAGS, or, without that variable
// (the engine then reads the program's arguments instead), one of `arguments`.
[[nodiscard]] EngineSandbox engineSandboxFor(unsigned uid, const Environment& environment,
                                             const std::vector<std::string>& arguments);

// Called before the web engine first starts: for root, turns the sandbox off for this process
// (QTWEBENGINE_DISABLE_SANDBOX=1) with one notice in the log saying that it is off and why. Later
// calls answer what the first one did. Main thread only. The program calls it with its own
// arguments first thing in `main`, before any thread of its own starts (the environment is changed
// while no other thread can read it); without arguments it reads the application's.
EngineSandbox prepareEngineSandbox(const std::vector<std::string>& arguments);
EngineSandbox prepareEngineSandbox();

}  // namespace velmorant::platform
