// Replays the inputs kept in tests/data/fuzz/ (hostile answers, and inputs the fuzzer found
// something with) through every reader the fuzz target runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../fuzz/graph_inputs.hpp"

namespace velmorant::graph {
namespace {

TEST(GraphFuzzRegressions, EveryKeptInputReadsOrFailsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(VELMORANT_SOURCE_DIR) / "core/graph/tests/data/fuzz";
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    fuzz::one_input(buf.str());
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace velmorant::graph
