// The core's own ports over the interface's callback objects: what `core_new`, `ai_engine_new`,
// the observers' setters and the scheduler's start install. Each adapter holds one reference to the
// callback object (an application proxy or the core's own implementation) and converts what the two
// sides need: borrowed values become owned, paths become text, each error case becomes the port's
// case of the same number.
//
// A notification (view change, trace line, error report) that fails in the application ends that
// notification only: it is reported on standard error and the core thread goes on. A call whose
// answer the core needs (the clock) lets the failure through to the work that called it.
#pragma once

#include <memory>

#include "velmorant/ai/embed/platform_embedding.hpp"
#include "velmorant/ai/runtime.hpp"
#include "velmorant/ai/weights/local_weights.hpp"
#include "velmorant/ai/worker.hpp"
#include "velmorant/core/ports.hpp"
#include "velmorant/ffi/interface/callbacks.hpp"
#include "velmorant/store/views/view_change.hpp"
#include "velmorant/sync/observers.hpp"

namespace velmorant::abi::ports {

// Each case of the ports' error as the engine's error of the same case.
[[nodiscard]] AiError ai_error_of(const AiPortError& error);

[[nodiscard]] std::shared_ptr<velmorant::WallClock> clock_port(std::shared_ptr<abi::WallClock> clock);
[[nodiscard]] std::shared_ptr<velmorant::ErrorLog> error_log_port(std::shared_ptr<abi::ErrorLog> log);
[[nodiscard]] std::shared_ptr<velmorant::SecureStore> secure_store_port(std::shared_ptr<abi::SecureStore> store);
[[nodiscard]] std::shared_ptr<velmorant::ViewObserver> view_observer_port(std::shared_ptr<abi::ViewObserver> observer);
[[nodiscard]] std::shared_ptr<velmorant::SyncObserver> sync_observer_port(std::shared_ptr<abi::SyncObserver> observer);
[[nodiscard]] std::shared_ptr<velmorant::BodyObserver> body_observer_port(std::shared_ptr<abi::BodyObserver> observer);
[[nodiscard]] std::shared_ptr<velmorant::ModelRuntime> generation_port(std::shared_ptr<abi::PlatformGeneration> generation);
[[nodiscard]] std::shared_ptr<ai::embed::PlatformEmbedding> embedding_port(std::shared_ptr<abi::PlatformEmbedding> embedding);
[[nodiscard]] std::shared_ptr<ai::weights::PlatformWeightFetcher> fetcher_port(
    std::shared_ptr<abi::PlatformWeightFetcher> fetcher);
// The sync runtime's token and push ports: each awaits the application's asynchronous answer on the
// awaiting task's executor, holding no thread while it waits. A task the runtime destroys while it
// waits (shutdown) tells the application that nobody waits any more, and a later answer is dropped.
[[nodiscard]] std::shared_ptr<velmorant::TokenProvider> token_provider_port(std::shared_ptr<abi::TokenProvider> tokens);
[[nodiscard]] std::shared_ptr<velmorant::PushRegistrar> push_registrar_port(std::shared_ptr<abi::PushRegistrar> push);
// The lane passed on is the engine's lane index plus 1 (255 wraps to 0).
[[nodiscard]] std::shared_ptr<velmorant::PlatformAiTrace> trace_port(std::shared_ptr<abi::PlatformAiTrace> trace);

}  // namespace velmorant::abi::ports
