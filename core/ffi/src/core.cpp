#include "velmorant/ffi/core.hpp"

#include <utility>

#include "velmorant/sync/service.hpp"

namespace velmorant {

EnginePorts CorePorts::engine_ports() const { return {clock, error_log, token_provider}; }

Core::Core(CoreConfig config, CorePorts ports) : ports_(std::move(ports)), config_(std::move(config)) {}

Core::~Core() = default;

std::shared_ptr<Core> Core::create(CoreConfig config, std::shared_ptr<WallClock> clock,
                                   std::shared_ptr<SecureStore> secure_store,
                                   std::shared_ptr<TokenProvider> token_provider,
                                   std::shared_ptr<PushRegistrar> push_registrar,
                                   std::shared_ptr<ErrorLog> error_log) {
  CorePorts ports;
  ports.custom_clock = clock != nullptr;
  ports.clock = clock ? std::move(clock) : system_clock();
  ports.error_log = error_log ? std::move(error_log) : discarding_error_log();
  ports.secure_store = std::move(secure_store);
  ports.token_provider = std::move(token_provider);
  ports.push_registrar = std::move(push_registrar);
  return std::shared_ptr<Core>(new Core(std::move(config), std::move(ports)));
}

std::int64_t Core::now_ms() const { return ports_.clock->now_ms(); }

PlatformStatus Core::platform_status() const {
  return {ports_.token_provider != nullptr, ports_.secure_store != nullptr, ports_.push_registrar != nullptr,
          ports_.custom_clock};
}

Result<std::shared_ptr<Store>> Core::store() {
  PoisonGuard guard(store_lock_);
  if (guard.poisoned()) return std::unexpected(CoreError::store("store lock poisoned"));
  if (store_) return store_;
  if (config_.data_dir.empty()) return std::unexpected(CoreError::not_configured("store (no data directory)"));
  // The store's clock holds the clock port itself, not the core: the store may outlive the core.
  Clock clock = [port = ports_.clock] { return port->now_ms(); };
  auto opened = store::open(config_.data_dir, std::move(clock));
  if (!opened) return std::unexpected(std::move(opened.error()));
  store_ = std::move(*opened);
  return store_;
}

Result<std::shared_ptr<SyncEngine>> Core::sync_engine() {
  PoisonGuard guard(engine_lock_);
  if (guard.poisoned()) return std::unexpected(CoreError::store("sync lock poisoned"));
  if (engine_) return engine_;
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto built = lib::new_engine(std::move(*opened), ports_.engine_ports());
  if (!built) return std::unexpected(std::move(built.error()));
  engine_ = std::shared_ptr<SyncEngine>(std::move(*built));
  return engine_;
}

}  // namespace velmorant
