/*
 * Reads the system clock as whole milliseconds since its epoch, rounded to the nearest one.
 */
#include "velmorant/platform/system_wall_clock.hpp"

namespace velmorant::platform {

std::int64_t SystemWallClock::nowMs() { return millisecondsOf(std::chrono::system_clock::now()); }

std::int64_t SystemWallClock::millisecondsOf(std::chrono::system_clock::time_point time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  std::int64_t ms = ns / 1'000'000;
  const std::int64_t rest = ns % 1'000'000;
  // Halves go away from zero, because the division truncates towards it: 1,500,000 ns gives 2 and
  // -1,500,000 ns gives -2.
  if (rest >= 500'000) ++ms;
  if (rest <= -500'000) --ms;
  return ms;
}

}  // namespace velmorant::platform
