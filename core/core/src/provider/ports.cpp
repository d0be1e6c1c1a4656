#include "velmorant/core/ports.hpp"

#include <chrono>

namespace velmorant {
namespace {

class SystemClock final : public WallClock {
 public:
  std::int64_t now_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::shared_ptr<WallClock> system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace velmorant
