// Bodies of the two constructors: the core object and the AI engine, each over the application's
// ports (absent ones stay absent; the core puts its own clock and log in their place).
#include "adapters/port_adapters.hpp"
#include "velmorant/ffi/interface/bodies.hpp"

namespace velmorant::abi::bodies {

std::shared_ptr<Core> core_new(CoreConfig config, std::shared_ptr<abi::WallClock> clock,
                               std::shared_ptr<abi::SecureStore> secure_store,
                               std::shared_ptr<abi::TokenProvider> token_provider,
                               std::shared_ptr<abi::PushRegistrar> push_registrar,
                               std::shared_ptr<abi::ErrorLog> error_log) {
  return Core::create(std::move(config), ports::clock_port(std::move(clock)), ports::secure_store_port(std::move(secure_store)),
                      ports::token_provider_port(std::move(token_provider)), ports::push_registrar_port(std::move(push_registrar)),
                      ports::error_log_port(std::move(error_log)));
}

std::shared_ptr<api::AiEngine> ai_engine_new(std::string models_dir, std::optional<std::string> weights_mirror,
                                             std::shared_ptr<abi::PlatformWeightFetcher> weight_fetcher,
                                             std::shared_ptr<abi::PlatformGeneration> platform_generation,
                                             std::shared_ptr<abi::PlatformEmbedding> embedding, DeviceFacts device) {
  return api::AiEngine::create(std::move(models_dir), std::move(weights_mirror),
                               ports::fetcher_port(std::move(weight_fetcher)), ports::generation_port(std::move(platform_generation)),
                               ports::embedding_port(std::move(embedding)), device);
}

}  // namespace velmorant::abi::bodies
