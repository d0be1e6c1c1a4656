// Pictures of the settings window on each of its four tabs, in both appearances, over a core
// with demo accounts.
#include <gtest/gtest.h>

#include "palette/screenshot.hpp"
#include "palette/settings_core.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/settings/accounts_pane.hpp"
#include "velmorant/shell/settings/general_pane.hpp"
#include "velmorant/shell/settings/intelligence_pane.hpp"
#include "velmorant/shell/settings/labels_pane.hpp"
#include "velmorant/shell/session/login_item.hpp"
#include "velmorant/shell/settings/settings_window.hpp"

namespace velmorant::shell {
namespace {

using Pane = SettingsWindow::Pane;

TEST(SettingsScreenshots, FourPanes) {
  testing::ThemeScope theme;
  testing::SettingsCore store;
  store.addAccounts(2);
  auto login = std::make_shared<AutostartLoginItem>(theme.folder() / "autostart", "co.tevrin.velmorant",
                                                    "/usr/bin/velmorant");
  auto* labels = new LabelsPane(store.core());
  auto* intelligence = new IntelligencePane(theme.defaults(), nullptr, std::make_shared<ManualTimers>());
  intelligence->core = store.core();
  SettingsWindow window(new GeneralPane(login, theme.defaults()), new AccountsPane(store.core()), labels, intelligence);
  window.show(Pane::general, std::nullopt);
  const std::pair<Pane, const char*> tabs[] = {{Pane::general, "settings-general"},
                                               {Pane::accounts, "settings-accounts"},
                                               {Pane::labels, "settings-labels"},
                                               {Pane::intelligence, "settings-intelligence"}};
  for (const auto& [pane, name] : tabs) {
    window.selectTab(pane);
    platform::testing::drain(20);
    testing::screenshot(window, name);
  }
}

}  // namespace
}  // namespace velmorant::shell
