#include "velmorant/testing/kept_inputs.hpp"

#include <fstream>
#include <sstream>

namespace velmorant::testing {

int replay_kept_inputs(const std::filesystem::path& dir, const std::function<void(std::string_view)>& one) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    one(buf.str());
  }
  return files;
}

}  // namespace velmorant::testing
