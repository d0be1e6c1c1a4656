// A theme for one test: settings in a temporary folder (text size, accent switch), a light
// appearance without reduce motion, and the default settings again afterwards.
#pragma once

#include <memory>

#include <velmorant/platform/user_defaults.hpp>

#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::testing {

class ThemeScope {
 public:
  ThemeScope() : defaults_(std::make_shared<platform::UserDefaults>(folder_.path() / "velmorant.conf")) {
    platform::testing::app();
    Theme::useDefaults(defaults_);
    Theme::setAccountAccent(bindings::AccountColour::blue);
    Theme::setAppearance(Appearance{}, false);
  }
  ~ThemeScope() {
    Theme::setAppearance(Appearance{}, false);
    Theme::useDefaults(nullptr);
  }
  ThemeScope(const ThemeScope&) = delete;
  ThemeScope& operator=(const ThemeScope&) = delete;

  void setTextSize(Theme::TextSize size) {
    (void)defaults_->setInteger(Theme::textSizeKey, static_cast<int>(size));
  }
  [[nodiscard]] const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  platform::testing::TempFolder folder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace velmorant::shell::testing
