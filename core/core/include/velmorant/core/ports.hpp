// The application's ports as the core calls them. Each is optional where the core is built; the
// engine and the providers keep shared references.
#pragma once

#include <cstdint>
#include <memory>

#include "velmorant/core/provider_error.hpp"

namespace velmorant {

// The clock: the current time in Unix milliseconds.
class WallClock {
 public:
  virtual ~WallClock() = default;
  [[nodiscard]] virtual std::int64_t now_ms() const = 0;
};

// The system clock.
[[nodiscard]] std::shared_ptr<WallClock> system_clock();

// Where error reports go; what it does with them is the application's.
class ErrorLog {
 public:
  virtual ~ErrorLog() = default;
  virtual void report(const ErrorReport& report) = 0;
};

// The platform's access-token port. The sync service only hands it to the providers that need
// access tokens; the token request itself is declared with the sign-in work.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
};

// The ports the engine builds providers with.
struct EnginePorts {
  std::shared_ptr<WallClock> clock;
  std::shared_ptr<ErrorLog> error_log;
  std::shared_ptr<TokenProvider> token_provider;
};

}  // namespace velmorant
