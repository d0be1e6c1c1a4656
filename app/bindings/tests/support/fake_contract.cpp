// The start-up contract of the runtime tests: two checksums and two tables.

#include "support/fake_core.hpp"
#include "velmorant/bindings/runtime/startup.hpp"

using velmorant::bindings::testing::fakeCore;

namespace {

// Reads the fake core's value at each check, so a test can cause a mismatch by changing it before
// the first call.
std::uint16_t checksumA() { return fakeCore().checksumA.load(); }
std::uint16_t checksumB() { return 0xBEEF; }
void registerFirst() { fakeCore().registered.push_back("First"); }
void registerSecond() { fakeCore().registered.push_back("Second"); }

}  // namespace

namespace velmorant::bindings {

// The arrays and the contract are static, so whatever refers to them stays valid for the whole
// run. The first checksum and the version can be changed by tests; the second always matches.
const StartupContract& startupContract() {
  static const ChecksumCheck kChecksums[] = {
      {"velmorant_checksum_a", &checksumA, 0x1234},
      {"velmorant_checksum_b", &checksumB, 0xBEEF},
  };
  static const TableRegistration kTables[] = {{"First", &registerFirst},
                                              {"Second", &registerSecond}};
  static const StartupContract kContract{30, &velmorant_contract_version, kChecksums, kTables};
  return kContract;
}

}  // namespace velmorant::bindings
