#include "velmorant/shell/links/site_link.hpp"

#include <QAccessible>
#include <QDesktopServices>
#include <QPalette>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

SiteLink::Browser& SiteLink::browser() {
  static Browser open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return open;
}

std::function<bindings::SiteLinks()>& SiteLink::links() {
  static std::function<bindings::SiteLinks()> read = [] { return bindings::siteLinks(); };
  return read;
}

QPushButton* SiteLink::privacyButton(QWidget* parent) {
  auto* button = new QPushButton(QStringLiteral("Privacy Policy"), parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(Theme::font(11));
  // Tinted with the accent of the appearance shown, also when it changes while the link is shown.
  const auto tint = [button] {
    QPalette palette = button->palette();
    const QColor accent = Theme::accentSnapshot().resolve();
    palette.setColor(QPalette::ButtonText, accent);
    palette.setColor(QPalette::WindowText, accent);
    button->setPalette(palette);
  };
  tint();
  QObject::connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, button, tint);
  QObject::connect(&Theme::notifier(), &ThemeSignals::accentChanged, button, tint);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
  button->setToolTip(QString::fromStdString(links()().privacyPolicy));
  button->setAccessibleName(QStringLiteral("Privacy Policy"));
  button->setAccessibleDescription(QStringLiteral("link"));
  QObject::connect(button, &QPushButton::clicked, button, [] { openPrivacyPolicy(); });
  return button;
}

bool SiteLink::openPrivacyPolicy() {
  const auto url = webAddress(links()().privacyPolicy);
  if (!url) return false;
  return browser()(*url);
}

QString SiteLink::credits(const std::map<bindings::CommandId, bindings::CommandInfo>& byId,
                          const CommandUrl& commandUrl) {
  QString body;
  for (const auto id : {bindings::CommandId::support, bindings::CommandId::privacyPolicy,
                        bindings::CommandId::termsOfUse}) {
    const auto info = byId.find(id);
    if (info == byId.end()) continue;
    const auto address = commandUrl ? commandUrl(id) : std::nullopt;
    if (!address) continue;
    const auto url = webAddress(*address);
    if (!url) continue;
    if (!body.isEmpty()) {
      body += QStringLiteral("<span style=\"color:%1\">&nbsp;&nbsp;\u00b7&nbsp;&nbsp;</span>")
                  .arg(Theme::textSecondary().resolve().name());
    }
    body += QStringLiteral("<a href=\"%1\">%2</a>")
                .arg(url->toString(QUrl::FullyEncoded).toHtmlEscaped(),
                     QString::fromStdString(info->second.title).toHtmlEscaped());
  }
  if (body.isEmpty()) return {};
  return QStringLiteral("<p align=\"center\" style=\"font-size:%1pt\">%2</p>").arg(Theme::scaled(11)).arg(body);
}

}  // namespace velmorant::shell
