#include "velmorant/graph/settings.hpp"

namespace velmorant::graph {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::nanoseconds wait_for(std::chrono::nanoseconds delay) override { return delay; }
};

}  // namespace

std::shared_ptr<MonotonicClock> steady_clock() { return std::make_shared<SteadyClock>(); }

}  // namespace velmorant::graph
