// Software updates. The package manager installs and updates the program, which never replaces
// itself: every build runs a `NoopUpdater`, and "Check for Updates…" gives its reason for being
// unavailable. The factory still checks the build's configured feed, so that a build asking for
// a feed learns (in the log) that it is not used.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmorant::platform {

class Updater {
 public:
  using Date = std::chrono::system_clock::time_point;

  virtual ~Updater() = default;
  [[nodiscard]] virtual bool isEnabled() const = 0;
  [[nodiscard]] virtual bool canCheckForUpdates() const = 0;
  [[nodiscard]] virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  [[nodiscard]] virtual bool automaticallyDownloadsUpdates() const = 0;
  virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
  [[nodiscard]] virtual std::optional<Date> lastUpdateCheckDate() const = 0;
  [[nodiscard]] virtual const std::function<void()>& onChange() const = 0;
  virtual void setOnChange(std::function<void()> onChange) = 0;
  virtual void start() = 0;
  virtual void checkForUpdates() = 0;

  // Why "Check for Updates…" cannot run now; none when it can.
  [[nodiscard]] static std::optional<std::string> unavailableReason(const Updater& updater);
};

inline constexpr const char* kUpdatesOffText = "Updates are off in this build";
inline constexpr const char* kAlreadyCheckingText = "Velmorant is already checking for updates";

class NoopUpdater final : public Updater {
 public:
  bool isEnabled() const override { return false; }
  bool canCheckForUpdates() const override { return false; }
  bool automaticallyChecksForUpdates() const override { return false; }
  void setAutomaticallyChecksForUpdates(bool) override {}
  bool automaticallyDownloadsUpdates() const override { return false; }
  void setAutomaticallyDownloadsUpdates(bool) override {}
  std::optional<Date> lastUpdateCheckDate() const override { return std::nullopt; }
  const std::function<void()>& onChange() const override { return onChange_; }
  void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }
  void start() override {}
  void checkForUpdates() override {}

 private:
  std::function<void()> onChange_;
};

// A value of the build's information map.
using InfoValue = std::variant<std::string, std::int64_t, bool, std::vector<std::string>>;
using InfoMap = std::map<std::string, InfoValue>;

namespace UpdaterFactory {

inline constexpr const char* kFeedKey = "VelmorantUpdateFeed";
inline constexpr const char* kPublicKeyKey = "VelmorantUpdatePublicKey";

// An https address with a host, and a public key that is strict base64 of exactly 32 bytes.
[[nodiscard]] bool feedIsUsable(const std::optional<std::string>& feed, const std::optional<std::string>& key);
// Always a `NoopUpdater`; a usable feed in `info` is noted in the log category "updates".
[[nodiscard]] std::unique_ptr<Updater> make(const std::optional<InfoMap>& info);
// The build's own information map (the feed and key it was configured with, empty by default).
[[nodiscard]] InfoMap buildInfo();

}  // namespace UpdaterFactory

}  // namespace velmorant::platform
