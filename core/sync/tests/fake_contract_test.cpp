// The demo provider runs the contract suite every provider runs.
#include "support/fake_fixture.hpp"

namespace velmorant::contract {

INSTANTIATE_TEST_SUITE_P(Demo, ProviderContract,
                         ::testing::Values(ContractCase{"demo", &fake::testing::demo_provider_of}), case_name);

}  // namespace velmorant::contract
