// The launch options of a window over the demo mailbox in a temporary folder: its own data,
// config and home folders, no pool of web views.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <string>

#include <velmorant/platform/user_defaults.hpp>
#include <velmorant/shell/intelligence/ai_lifecycle.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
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

// Power readings from empty folders under `root` instead of the machine's, and no system bus.
inline platform::PowerSources quietPowerSources(const std::string& root) {
  platform::PowerSources sources;
  sources.sysRoot = QString::fromStdString(root + "/sys");
  sources.procRoot = QString::fromStdString(root + "/proc");
  return sources;
}

// An on-device engine over `models` with no weights mirror and no ports: it fetches nothing.
inline bindings::AiEngine offlineEngine(const std::filesystem::path& models) {
  return bindings::AiEngine(models.string(), std::nullopt, nullptr, nullptr, nullptr,
                            bindings::DeviceFacts{bindings::DeviceKind::desktop, 8ULL << 30});
}

// Whether the window's list shows rows within 10 s (the demo mailbox seeded and read).
inline bool waitForRows(const MainWindowController& window) {
  return QTest::qWaitFor([&] { return window.list()->model() && window.list()->model()->count() > 0; }, 10000);
}

// Launches `delegate` with the models not wanted (an engine is made and handed round but never
// started) and waits until its window is shown.
inline void launchWithoutModels(AppDelegate& delegate) {
  ASSERT_TRUE(delegate.defaults()->setBoolean(shell::kModelsWantedKey, false).has_value());
  delegate.didFinishLaunching();
  ASSERT_NE(delegate.mainWindow(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.mainWindow()));
}

}  // namespace velmorant::window
