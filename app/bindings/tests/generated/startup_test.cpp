#include <gtest/gtest.h>

#include <string>

#include "generated/sample_core.hpp"
#include "velmorant/bindings/converters.hpp"

namespace velmorant::bindings {
namespace {

// The generated contract holds every callable's checksum in name order; a core built from a
// changed definition stops the first call, whichever callable it is, and gets no table.
TEST(GeneratedStartupDeathTest, ACoreWithAChangedChecksumStopsTheFirstCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        gChecksumShift = 1;
        (void)colours();
      },
      "checksum \\(velmorant_checksum_clock_now_ms\\) does not match");
}

TEST(GeneratedStartup, TheContractListsEveryCallableInNameOrder) {
  const auto& contract = startupContract();
  EXPECT_EQ(contract.version, kContractVersion);
  ASSERT_EQ(contract.checksums.size(), 26u);
  for (std::size_t i = 1; i < contract.checksums.size(); ++i) {
    EXPECT_LT(contract.checksums[i - 1].name, contract.checksums[i].name);
  }
  ASSERT_EQ(contract.tables.size(), 2u);
  EXPECT_EQ(contract.tables[0].interfaceName, "Clock");
}

}  // namespace
}  // namespace velmorant::bindings
