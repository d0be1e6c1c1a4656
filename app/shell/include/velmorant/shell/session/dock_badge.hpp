// The unread count on the launcher's icon: the unread threads of every account's inbox together.
// `DockBadge` keeps one count per account and hands the badge text to its show action whenever
// the text changes; on the desktop that action is `launcherBadgeShow`, which tells the launcher
// over the session bus. The window puts the same count in front of its title (`badgedTitle`).
// A main-thread object.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::shell {

// The launcher names the program by its desktop file.
inline constexpr const char* kLauncherAppUri = "application://co.tevrin.velmorant.desktop";

// What the badge reads of the core. Failures come back as their description.
class BadgeSource {
 public:
  virtual ~BadgeSource() = default;
  [[nodiscard]] virtual std::expected<std::vector<std::int64_t>, std::string> accountIds() = 0;
  [[nodiscard]] virtual std::expected<std::vector<bindings::ContainerInfo>, std::string> containers(
      std::int64_t account) = 0;
};

// The real core's accounts and folders.
class CoreBadgeSource final : public BadgeSource {
 public:
  explicit CoreBadgeSource(bindings::Core core) : core_(std::move(core)) {}
  std::expected<std::vector<std::int64_t>, std::string> accountIds() override;
  std::expected<std::vector<bindings::ContainerInfo>, std::string> containers(std::int64_t account) override;

 private:
  bindings::Core core_;
};

class DockBadge {
 public:
  // Puts the text on the launcher's icon; no text clears the badge.
  using Show = std::function<void(const std::optional<std::string>&)>;

  explicit DockBadge(Show show) : show_(std::move(show)) {}

  // Reads every account's inbox count again and publishes. When the accounts cannot be read
  // nothing changes; an account whose folders cannot be read keeps its previous count.
  void refresh(BadgeSource& source);
  // The unread threads of the first inbox among the folders, 0 without one.
  [[nodiscard]] static std::uint32_t inboxUnread(const std::vector<bindings::ContainerInfo>& containers);
  // One account's folders became known: its count becomes their inbox's, then publishes.
  void update(std::int64_t account, const std::vector<bindings::ContainerInfo>& containers);
  // Recomputes the text and shows it when it changed.
  void publish();
  // Drops an account that is gone, then publishes.
  void forget(std::int64_t account);

  [[nodiscard]] const std::optional<std::string>& shown() const { return shown_; }
  [[nodiscard]] const std::map<std::int64_t, std::uint32_t>& unread() const { return unread_; }

 private:
  std::map<std::int64_t, std::uint32_t> unread_;
  std::optional<std::string> shown_;
  Show show_;
};

// The launcher's show action: a com.canonical.Unity.LauncherEntry `Update` signal on `bus` for
// kLauncherAppUri with "count" and "count-visible" (a cleared badge is count 0, not visible).
[[nodiscard]] DockBadge::Show launcherBadgeShow(QDBusConnection bus);

// The window title with the badge in front: "(N) " + title while a count is shown.
[[nodiscard]] QString badgedTitle(const std::optional<std::string>& shown, const QString& title);

}  // namespace velmorant::shell
