// A real core in a temporary folder with demo accounts, for the settings panes' tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/platform/system_wall_clock.hpp>

#include "support/temp_folder.hpp"

namespace velmorant::shell::testing {

class SettingsCore {
 public:
  SettingsCore()
      : core_(bindings::CoreConfig{folder_.path().string()}, std::make_shared<platform::SystemWallClock>(), nullptr,
              nullptr, nullptr, nullptr) {}

  // Adds `count` demo accounts with a few messages each; gives their ids in order.
  std::vector<std::int64_t> addAccounts(int count) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      const auto id = core_.addDemoAccount(static_cast<std::uint64_t>(100 + i), 5);
      EXPECT_TRUE(id.has_value()) << (id ? "" : bindings::describe(id.error()));
      if (id) ids.push_back(*id);
    }
    return ids;
  }
  [[nodiscard]] std::vector<bindings::AccountInfo> accounts() const {
    auto read = core_.accounts();
    return read ? *read : std::vector<bindings::AccountInfo>{};
  }
  [[nodiscard]] const bindings::Core& core() const { return core_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  platform::testing::TempFolder folder_;
  bindings::Core core_;
};

}  // namespace velmorant::shell::testing
