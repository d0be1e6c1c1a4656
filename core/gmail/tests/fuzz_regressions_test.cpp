// Replays the inputs kept in tests/data/fuzz/ (hostile answers, and inputs the fuzzer found
// something with) through every reader the fuzz target runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../fuzz/gmail_inputs.hpp"

namespace velmorant::gmail {
namespace {

TEST(GmailFuzzRegressions, EveryKeptInputReadsOrFailsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(VELMORANT_SOURCE_DIR) / "core/gmail/tests/data/fuzz";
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
}  // namespace velmorant::gmail
