// Replaying a fuzz target's kept inputs (hostile answers, and inputs the fuzzer found something
// with) in a test.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace velmorant::testing {

// Calls `one` with the bytes of every regular file in `dir`; gives how many there were.
int replay_kept_inputs(const std::filesystem::path& dir, const std::function<void(std::string_view)>& one);

}  // namespace velmorant::testing
