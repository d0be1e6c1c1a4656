// The core's wall clock: the system's current time in Unix milliseconds.
#pragma once

#include <chrono>
#include <cstdint>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::platform {

class SystemWallClock final : public bindings::WallClock {
 public:
  std::int64_t nowMs() override;

  // Milliseconds since 1970 of a point in time, rounded to the nearest (halves away from zero).
  [[nodiscard]] static std::int64_t millisecondsOf(std::chrono::system_clock::time_point time);
};

}  // namespace velmorant::platform
