#include "velmorant/core/ports.hpp"

#include <chrono>
#include <limits>

namespace velmorant {
namespace {

class SystemClock final : public WallClock {
 public:
  std::int64_t now_ms() const override { return unix_ms(std::chrono::system_clock::now()); }
};

class DiscardingLog final : public ErrorLog {
 public:
  void report(const ErrorReport&) override {}
};

}  // namespace

std::int64_t unix_ms(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  // Saturates rather than wrapping: a clock this far ahead is broken, not a reason to go negative.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (seconds.count() > kMax / 1000) return kMax;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  return seconds.count() * 1000 + millis;
}

std::shared_ptr<WallClock> system_clock() { return std::make_shared<SystemClock>(); }

std::shared_ptr<ErrorLog> discarding_error_log() { return std::make_shared<DiscardingLog>(); }

}  // namespace velmorant
