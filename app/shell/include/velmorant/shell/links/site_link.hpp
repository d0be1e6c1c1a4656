// The product's web pages as pieces of the interface: the small "Privacy Policy" link button of
// the add-account sheet and the accounts settings, and the credits line of the About dialog. The
// addresses always come from the core (`siteLinks`, `commandUrl`); only http and https addresses
// are ever handed to the browser.
#pragma once

#include <QPushButton>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/shell/links/link_route.hpp"

namespace velmorant::shell {

class SiteLink {
 public:
  SiteLink() = delete;

  using CommandUrl = std::function<std::optional<std::string>(bindings::CommandId)>;
  using Browser = std::function<bool(const QUrl&)>;

  // A flat link button titled "Privacy Policy", its tool tip the policy's address; clicking it
  // opens the policy. A new button per call; its font and colour are fixed when it is made.
  [[nodiscard]] static QPushButton* privacyButton(QWidget* parent = nullptr);
  // The About dialog's credits: the titles of the support, privacy-policy and terms commands,
  // each a link, joined by "  ·  ", centred, as rich text. Empty when none resolves.
  [[nodiscard]] static QString credits(const std::map<bindings::CommandId, bindings::CommandInfo>& byId,
                                       const CommandUrl& commandUrl = bindings::commandUrl);
  // Reads the policy's address again and opens it; false when it is not a web address.
  static bool openPrivacyPolicy();

  // What opens web pages (the desktop's browser; tests put their own here). Main thread only.
  static Browser& browser();
  // What the privacy button and the opener read (the core's links; tests put their own here).
  static std::function<bindings::SiteLinks()>& links();
};

}  // namespace velmorant::shell
