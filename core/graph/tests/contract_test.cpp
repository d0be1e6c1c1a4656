// The provider contract suite against the fake Graph service.
#include "support/graph_fixture.hpp"

namespace velmorant::contract {
namespace {

std::shared_ptr<Provider> make_over_fake(const SmallMailbox& box) {
  using namespace velmorant::graph;
  using namespace velmorant::graph::testing;
  auto graph = std::make_shared<FakeGraph>(std::string(kRoot), std::string(kUploadBase));
  graph->load(box);
  return make_provider(GraphAccount{7, "me@example.org", all_grants()}, std::make_shared<ScriptedTokens>(),
                       std::make_shared<FixedWallClock>(box.now_ms), test_settings(std::make_shared<TestClock>()),
                       std::make_shared<InProcessTransport>(graph));
}

INSTANTIATE_TEST_SUITE_P(GraphInProcess, ProviderContract,
                         ::testing::Values(ContractCase{"graph_in_process", &make_over_fake}), case_name);

}  // namespace
}  // namespace velmorant::contract
