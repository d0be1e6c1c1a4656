#include "velmorant/platform/sync_lifecycle.hpp"

#include <utility>
#include <variant>

namespace velmorant::platform {

namespace {

constexpr std::string_view kSyncCategory = "sync";

std::string describe(const bindings::Failure<bindings::CoreError>& failure) {
  return std::visit([](const auto& error) { return error.description(); }, failure);
}

}  // namespace

std::expected<void, std::string> CoreSyncControl::startSync() {
  auto result = core_.startSync();
  if (!result) return std::unexpected(describe(result.error()));
  return {};
}

std::expected<void, std::string> CoreSyncControl::appEvent(bindings::AppEvent event) {
  auto result = core_.appEvent(event);
  if (!result) return std::unexpected(describe(result.error()));
  return {};
}

std::string appEventName(bindings::AppEvent event) {
  switch (event) {
    case bindings::AppEvent::foreground: return "foreground";
    case bindings::AppEvent::background: return "background";
    case bindings::AppEvent::wake: return "wake";
    case bindings::AppEvent::networkUp: return "networkUp";
    case bindings::AppEvent::networkDown: return "networkDown";
    case bindings::AppEvent::userRefresh: return "userRefresh";
  }
  return "unknown";
}

void SyncLifecycle::ObserverTokens::add(QMetaObject::Connection connection) {
  std::lock_guard lock(mutex_);
  tokens_.push_back(std::move(connection));
}

void SyncLifecycle::ObserverTokens::removeAll() {
  std::vector<QMetaObject::Connection> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(tokens_);
  }
  for (const auto& token : taken) QObject::disconnect(token);
}

SyncLifecycle::SyncLifecycle(std::shared_ptr<SyncControl> core, std::vector<LifecycleSignal> lifecycleSignals,
                             std::unique_ptr<NetworkPath> path, std::shared_ptr<signin::LogPort> log,
                             QObject* parent)
    : QObject(parent),
      core_(std::move(core)),
      signals_(std::move(lifecycleSignals)),
      path_(path ? std::move(path) : systemNetworkPath()),
      log_(std::move(log)) {}

SyncLifecycle::~SyncLifecycle() {
  // No report may arrive once the path is stopped; reports already queued for this object are
  // dropped with it.
  if (path_) path_->stop();
  observers_.removeAll();
}

void SyncLifecycle::start() {
  if (started_) return;
  started_ = true;
  // The network path first. Its reports come through the event loop, after this call. (A path over
  // GLib's network monitor, as Qt's own network information may pick, registers GLib's D-Bus
  // types on this thread while the sync's first token read registers the Secret Service's on the
  // keychain's thread; GLib 2.74 can deadlock when two threads do that at the same time. The
  // desktop's path speaks to NetworkManager through Qt's D-Bus and registers none.)
  if (path_) {
    path_->start([this](bool satisfied) {
      // The hop to the main thread; the queued call is dropped if this object is gone by then.
      QMetaObject::invokeMethod(this, [this, satisfied] { pathReported(satisfied); }, Qt::QueuedConnection);
    });
  }
  startSync();
  for (const auto& signal : signals_) {
    if (!signal.observe) continue;
    const auto event = signal.event;
    // The connection's context is this object: a signal after its release reaches nothing.
    auto connection = signal.observe(this, [this, event] { send(event); });
    if (connection) observers_.add(std::move(connection));
  }
}

void SyncLifecycle::refresh() {
  if (startFailure_) startSync();
  send(bindings::AppEvent::userRefresh);
}

void SyncLifecycle::startSync() {
  auto result = core_->startSync();
  if (!result) {
    signin::logError(log_.get(), kSyncCategory, "sync did not start: {}", {signin::privateArg(result.error())});
    setStartFailure(std::string(kSyncDidNotStart));
    return;
  }
  setStartFailure(std::nullopt);
}

void SyncLifecycle::send(bindings::AppEvent event) {
  auto result = core_->appEvent(event);
  if (!result) {
    signin::logError(log_.get(), kSyncCategory, "app event {} failed: {}",
                     {signin::publicArg(appEventName(event)), signin::privateArg(result.error())});
  }
}

void SyncLifecycle::pathReported(bool satisfied) {
  if (lastPathSatisfied_ == satisfied) return;
  const bool first = !lastPathSatisfied_.has_value();
  lastPathSatisfied_ = satisfied;
  if (first && satisfied) return;
  send(satisfied ? bindings::AppEvent::networkUp : bindings::AppEvent::networkDown);
}

void SyncLifecycle::setStartFailure(std::optional<std::string> failure) {
  if (failure == startFailure_) return;
  startFailure_ = std::move(failure);
  if (onChange) onChange();
}

}  // namespace velmorant::platform
