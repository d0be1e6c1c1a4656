#include "velmorant/shell/session/dock_badge.hpp"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <set>

namespace velmorant::shell {

namespace {
constexpr const char* kLauncherPath = "/co/tevrin/velmorant/LauncherEntry";
constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";
}  // namespace

std::expected<std::vector<std::int64_t>, std::string> CoreBadgeSource::accountIds() {
  auto accounts = core_.accounts();
  if (!accounts) return std::unexpected(bindings::describe(accounts.error()));
  std::vector<std::int64_t> ids;
  ids.reserve(accounts->size());
  for (const auto& account : *accounts) ids.push_back(account.id);
  return ids;
}

std::expected<std::vector<bindings::ContainerInfo>, std::string> CoreBadgeSource::containers(std::int64_t account) {
  auto containers = core_.containers(account);
  if (!containers) return std::unexpected(bindings::describe(containers.error()));
  return std::move(*containers);
}

void DockBadge::refresh(BadgeSource& source) {
  const auto accounts = source.accountIds();
  if (!accounts) return;
  const std::set<std::int64_t> present(accounts->begin(), accounts->end());
  std::erase_if(unread_, [&](const auto& entry) { return !present.contains(entry.first); });
  for (const auto account : *accounts) {
    const auto containers = source.containers(account);
    if (containers) unread_[account] = inboxUnread(*containers);
  }
  publish();
}

std::uint32_t DockBadge::inboxUnread(const std::vector<bindings::ContainerInfo>& containers) {
  const auto inbox = std::ranges::find_if(
      containers, [](const auto& container) { return container.role == bindings::ContainerRole::inbox; });
  return inbox == containers.end() ? 0 : inbox->unreadThreads;
}

void DockBadge::update(std::int64_t account, const std::vector<bindings::ContainerInfo>& containers) {
  unread_[account] = inboxUnread(containers);
  publish();
}

void DockBadge::publish() {
  std::uint64_t total = 0;  // 64 bits: many accounts' 32-bit counts cannot overflow it
  for (const auto& [account, count] : unread_) total += count;
  std::optional<std::string> text;
  if (total >= 1) text = std::to_string(total);
  if (text == shown_) return;
  shown_ = text;
  if (show_) show_(shown_);
}

void DockBadge::forget(std::int64_t account) {
  unread_.erase(account);
  publish();
}

DockBadge::Show launcherBadgeShow(QDBusConnection bus) {
  return [bus](const std::optional<std::string>& text) mutable {
    // A text the badge made is always digits; anything else clears it.
    bool ok = false;
    const qlonglong count = text ? QString::fromStdString(*text).toLongLong(&ok) : 0;
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(ok ? count : 0));
    properties.insert(QStringLiteral("count-visible"), ok && count > 0);
    auto signal = QDBusMessage::createSignal(QString::fromLatin1(kLauncherPath),
                                             QString::fromLatin1(kLauncherInterface), QStringLiteral("Update"));
    signal << QString::fromLatin1(kLauncherAppUri) << properties;
    bus.send(signal);  // without a launcher listening nothing happens
  };
}

QString badgedTitle(const std::optional<std::string>& shown, const QString& title) {
  if (!shown) return title;
  return QStringLiteral("(%1) %2").arg(QString::fromStdString(*shown), title);
}

}  // namespace velmorant::shell
