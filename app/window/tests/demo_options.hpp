// The launch options of a window over the demo mailbox in a temporary folder: its own data,
// config and home folders, no pool of web views.
#pragma once

#include <string>

#include <velmorant/window/app_delegate.hpp>

namespace velmorant::window {

inline AppDelegate::Options demoWindowOptions(const std::string& root) {
  AppDelegate::Options options;
  options.identity = platform::AppIdentity::performance();
  options.environment = {{"XDG_DATA_HOME", root + "/data"},
                         {"XDG_CONFIG_HOME", root + "/config"},
                         {"HOME", root},
                         {"VELMORANT_DEMO_MAILBOX", "1"}};
  options.makePool = false;
  return options;
}

}  // namespace velmorant::window
