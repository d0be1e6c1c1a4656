#include "velmorant/platform/updater.hpp"

#include <QString>
#include <QUrl>

#include "velmorant/platform/log.hpp"
#include "velmorant/signin/pkce.hpp"

namespace velmorant::platform {

std::optional<std::string> Updater::unavailableReason(const Updater& updater) {
  if (!updater.isEnabled()) return kUpdatesOffText;
  if (!updater.canCheckForUpdates()) return kAlreadyCheckingText;
  return std::nullopt;
}

namespace UpdaterFactory {
namespace {

std::optional<std::string> textValue(const std::optional<InfoMap>& info, const char* key) {
  if (!info) return std::nullopt;
  const auto it = info->find(key);
  if (it == info->end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

}  // namespace

bool feedIsUsable(const std::optional<std::string>& feed, const std::optional<std::string>& key) {
  if (!feed) return false;
  const QUrl url(QString::fromStdString(*feed), QUrl::StrictMode);
  if (!url.isValid() || url.isEmpty()) return false;
  if (url.scheme() != QStringLiteral("https")) return false;
  if (url.host(QUrl::FullyEncoded).isEmpty()) return false;
  if (!key) return false;
  const auto decoded = signin::base64Decode(*key);
  return decoded && decoded->size() == 32;
}

std::unique_ptr<Updater> make(const std::optional<InfoMap>& info) {
  const auto feed = textValue(info, kFeedKey);
  if (feedIsUsable(feed, textValue(info, kPublicKeyKey))) {
    log("updates", LogLevel::notice, "update feed {} not used: the package manager updates this program",
        {publicArg(*feed)});
  }
  return std::make_unique<NoopUpdater>();
}

InfoMap buildInfo() {
  InfoMap info;
  const std::string feed = VELMORANT_UPDATE_FEED;
  const std::string key = VELMORANT_UPDATE_KEY;
  if (!feed.empty()) info.emplace(kFeedKey, feed);
  if (!key.empty()) info.emplace(kPublicKeyKey, key);
  return info;
}

}  // namespace UpdaterFactory
}  // namespace velmorant::platform
