#include "velmorant/platform/model_texts.hpp"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <variant>

#include "velmorant/bindings/runtime/overloaded.hpp"

namespace velmorant::platform {

using bindings::Overloaded;

namespace {

std::string deviceWord(ModelStateText::Device device) {
  return device == ModelStateText::Device::phone ? "phone" : "computer";
}

}  // namespace

std::shared_ptr<bindings::PlatformGeneration> SystemGeneration::ifAvailable() { return nullptr; }

bool InputThrottle::allow(double now) {
  const double since = now - last;
  if (!(since >= interval)) return false;  // NaN fails the comparison: too short
  last = now;
  return true;
}

double uptimeSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string ModelStateText::sizeText(std::uint64_t bytes) {
  if (bytes < 999'500'000) {
    const auto megabytes = std::llround(static_cast<double>(bytes) / 1'000'000.0);  // halves away from zero
    return std::to_string(megabytes) + " MB";
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(bytes) / 1'000'000'000.0);
  std::string text(buffer);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + " GB";
}

std::string ModelStateText::statusText(const bindings::WeightState& state, Device device) {
  using S = bindings::WeightState;
  return std::visit(
      Overloaded{
          [&](const S::NotSupported&) { return "Not available on this " + deviceWord(device); },
          [](const S::Ready&) { return std::string("Ready"); },
          [&](const S::Waiting& w) {
            std::string text = std::string("Waiting for ") + (device == Device::phone ? "Wi-Fi" : "power") + " \u00B7 ";
            if (w.received != 0) return text + sizeText(w.received) + " of " + sizeText(w.total);
            return text + sizeText(w.total);
          },
          [](const S::Downloading& d) {
            return "Downloading \u00B7 " + sizeText(d.received) + " of " + sizeText(d.total);
          },
          [](const S::Verifying&) { return std::string("Checking the download"); },
          [&](const S::Compiling&) { return "Preparing for this " + deviceWord(device); },
          [](const S::Failed& f) { return "Couldn't download \u00B7 " + f.message; },
          [](const S::Off&) { return std::string("Off"); },
      },
      state.value);
}

}  // namespace velmorant::platform
