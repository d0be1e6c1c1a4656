// What the desktop offers the on-device intelligence besides the weight download: no system
// language model (`SystemGeneration`), the input throttle that tells the engine of user activity
// at most ten times a second, and the one-line texts of a model's download state.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::platform {

// The desktop has no system language model: the engine runs without a generation port and the
// core's own runtime serves generation.
class SystemGeneration {
 public:
  // Always none here.
  [[nodiscard]] static std::shared_ptr<bindings::PlatformGeneration> ifAvailable();
};

// Passes at most one signal per `interval` seconds; the first always passes.
struct InputThrottle {
  explicit InputThrottle(double intervalSeconds) : interval(intervalSeconds) {}

  // Passes when `now` − `last` ≥ `interval` (a NaN difference does not), and then moves `last`.
  bool allow(double now);

  double interval;
  double last = -std::numeric_limits<double>::infinity();
};

// Seconds since boot on CLOCK_MONOTONIC: the throttle's clock.
[[nodiscard]] double uptimeSeconds();

struct ModelStateText {
  // The machine the text is for: a desktop waits for power, a phone for Wi-Fi.
  enum class Device { desktop, phone };

  [[nodiscard]] static std::string statusText(const bindings::WeightState& state, Device device);
  // Whole MB below 999,500,000 bytes, else GB with up to two decimals ("1.5 GB", "2 GB").
  [[nodiscard]] static std::string sizeText(std::uint64_t bytes);
};

}  // namespace velmorant::platform
