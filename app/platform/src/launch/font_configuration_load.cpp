#include "velmorant/platform/font_configuration_load.hpp"

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace velmorant::platform {

FontConfigurationLoad::FontConfigurationLoad() {
  try {
    // FcInit makes fontconfig's default configuration current, the one Qt's font database asks
    // for (FcInit, then FcFontList and FcFontMatch on the current configuration); a configuration
    // made apart (FcInitLoadConfigAndFonts alone) would be read for nothing.
    thread_ = std::thread([this] {
      if (FcInit()) loaded_ = FcConfigGetCurrent();
    });
  } catch (const std::system_error&) {
    // No thread: Qt reads the configuration at the first text, as it always did.
  }
}

FontConfigurationLoad::~FontConfigurationLoad() { wait(); }

void FontConfigurationLoad::wait() {
  if (thread_.joinable()) thread_.join();
}

bool FontConfigurationLoad::isCurrent() const {
  return !thread_.joinable() && loaded_ != nullptr && FcConfigGetCurrent() == loaded_;
}

}  // namespace velmorant::platform
