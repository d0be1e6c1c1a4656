// A performance build started with no account fills its store with demo mail when the
// environment asks for it (VELMORANT_DEMO_MAILBOX: 1 for the 300-row mailbox, 2 to 4294967295 for
// that many rows). `velmorant --demo` asks for 1 when the variable is unset.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/platform/app_identity.hpp"
#include "velmorant/platform/perf_report.hpp"

namespace velmorant::platform::DemoMailbox {

inline constexpr std::uint32_t kDefaultRows = 300;

// The application id ends with ".perf".
[[nodiscard]] bool isPerfBuild(const AppIdentity& identity);
[[nodiscard]] std::optional<std::uint32_t> requestedRows(const Environment& environment);
// `requestedRows`, with the variable taken as "1" when a performance build runs without it.
[[nodiscard]] std::optional<std::uint32_t> requestedRowsFor(const AppIdentity& identity, const Environment& environment);

// The two calls of the core that seeding makes.
class SeedingCore {
 public:
  virtual ~SeedingCore() = default;
  [[nodiscard]] virtual std::expected<std::vector<bindings::AccountInfo>, bindings::Failure<bindings::CoreError>>
  accounts() const = 0;
  [[nodiscard]] virtual std::expected<std::int64_t, bindings::Failure<bindings::CoreError>> seedDemoMailbox(
      std::uint32_t rows) const = 0;
};

// Seeds through `core` when this is a performance build, rows are asked for and the core has
// no account. A failed account listing stops silently; a failed seeding is logged ("Demo").
void seedIfRequested(const bindings::Core& core, const AppIdentity& identity, const Environment& environment);
void seedIfRequested(const SeedingCore& core, const AppIdentity& identity, const Environment& environment);

}  // namespace velmorant::platform::DemoMailbox
