#include "velmorant/platform/model_texts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmorant::platform {
namespace {

using Device = ModelStateText::Device;
using S = bindings::WeightState;

TEST(ModelStateText, SizeText) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 MB"},
      {499'999, "0 MB"},
      {500'000, "1 MB"},  // a half goes away from zero
      {1'500'000, "2 MB"},
      {999'499'999, "999 MB"},
      {999'500'000, "1 GB"},  // never "1000 MB"
      {1'000'000'000, "1 GB"},
      {1'234'567'890, "1.23 GB"},
      {1'500'000'000, "1.5 GB"},
      {2'000'000'000, "2 GB"},
      {10'050'000'000, "10.05 GB"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073.71 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModelStateText::sizeText(c.bytes), c.text) << c.bytes;
}

TEST(ModelStateText, StatusTextForEveryStateAndDevice) {
  const struct {
    S state;
    Device device;
    const char* text;
  } cases[] = {
      {{S::NotSupported{}}, Device::desktop, "Not available on this computer"},
      {{S::NotSupported{}}, Device::phone, "Not available on this phone"},
      {{S::Ready{}}, Device::desktop, "Ready"},
      {{S::Waiting{0, 2'000'000'000}}, Device::desktop, "Waiting for power \u00B7 2 GB"},
      {{S::Waiting{500'000'000, 2'000'000'000}}, Device::desktop, "Waiting for power \u00B7 500 MB of 2 GB"},
      {{S::Waiting{0, 2'000'000'000}}, Device::phone, "Waiting for Wi-Fi \u00B7 2 GB"},
      {{S::Downloading{0, 1'234'567'890}}, Device::desktop, "Downloading \u00B7 0 MB of 1.23 GB"},
      {{S::Verifying{}}, Device::desktop, "Checking the download"},
      {{S::Compiling{}}, Device::desktop, "Preparing for this computer"},
      {{S::Compiling{}}, Device::phone, "Preparing for this phone"},
      {{S::Failed{"HTTP 404"}}, Device::desktop, "Couldn't download \u00B7 HTTP 404"},
      {{S::Failed{""}}, Device::phone, "Couldn't download \u00B7 "},
      {{S::Off{}}, Device::desktop, "Off"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModelStateText::statusText(c.state, c.device), c.text);
}

TEST(InputThrottle, PassesOnePerIntervalAndNeverOnNaN) {
  InputThrottle throttle(0.1);
  EXPECT_TRUE(throttle.allow(10.0));
  EXPECT_FALSE(throttle.allow(10.05));
  EXPECT_EQ(throttle.last, 10.0) << "a refused signal leaves the last time alone";
  EXPECT_TRUE(throttle.allow(10.25));
  EXPECT_FALSE(throttle.allow(std::nan("")));
  EXPECT_EQ(throttle.last, 10.25);
  EXPECT_FALSE(throttle.allow(5.0)) << "time going back passes nothing";
  throttle.interval = 0;
  EXPECT_TRUE(throttle.allow(10.25)) << "a changed interval holds at once";

  InputThrottle fresh(0.1);
  EXPECT_TRUE(fresh.allow(-1e300)) << "the first signal always passes";
}

TEST(InputThrottle, UptimeIsMonotonic) {
  const double a = uptimeSeconds();
  const double b = uptimeSeconds();
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
}

TEST(SystemGeneration, NoneOnTheDesktop) { EXPECT_EQ(SystemGeneration::ifAvailable(), nullptr); }

}  // namespace
}  // namespace velmorant::platform
