/*
 * Makes and removes the tests' temporary folder, and polls a condition until it holds or a steady
 * clock passes the limit.
 */
#include "core/core_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace velmorant::bindings::core_testing {

DataFolder::DataFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-bindings-XXXXXX").string();
  // mkdtemp writes the name it picked over the X's in place, so path_ is taken afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

DataFolder::~DataFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock, so it runs at least once even with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velmorant::bindings::core_testing
