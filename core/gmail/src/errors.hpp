// Reading Gmail's failed answers: the JSON error body, the throttle hint (Retry-After, or a UTC
// time named in the message) and the mapping of status and reasons to the provider's errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/core/provider_error.hpp"

namespace velmorant::gmail {

// How a 404 or 400 answer reads.
enum class ErrorContext : std::uint8_t { HistoryCursor, PageToken, Plain };

// `now_unix_ms` is the wall clock; Gmail's failures are the provider's errors of the same names.
[[nodiscard]] ProviderError map_api_error(std::uint16_t status, std::string_view body,
                                          std::optional<std::string_view> retry_after, ErrorContext context,
                                          std::int64_t now_unix_ms);

[[nodiscard]] std::optional<std::chrono::milliseconds> retry_after_from_message(std::string_view message,
                                                                              std::int64_t now_unix_ms);

// The debug text of a failure as per-change outcomes carry it: "Throttled(1.5s)",
// "Transient(\"503 backendError\")", "Permanent { code: \"x\", message: \"y\" }", ...
[[nodiscard]] std::string debug_text(const ProviderError& error);

}  // namespace velmorant::gmail
