/*
 * Fills an empty core with a demo mailbox when the application identity ends in ".perf". The row
 * count comes from an environment variable or a default, and seeding goes through the SeedingCore
 * interface, which a small adapter implements for the real core.
 */
#include "velmorant/platform/demo_mailbox.hpp"

#include <limits>

#include "support/decimal.hpp"
#include "velmorant/platform/log.hpp"

namespace velmorant::platform::DemoMailbox {

bool isPerfBuild(const AppIdentity& identity) { return identity.applicationId.ends_with(".perf"); }

// The value 1 means "yes, with the default size" and 0 means no, so a mailbox of exactly one row
// cannot be asked for: "500" gives 500, "1" gives kDefaultRows, "0" gives nothing.
std::optional<std::uint32_t> requestedRows(const Environment& environment) {
  const auto it = environment.find("VELMORANT_DEMO_MAILBOX");
  if (it == environment.end() || it->second.empty()) return std::nullopt;
  if (it->second.front() == '-') return std::nullopt;  // only digits, with at most a plus sign
  const auto value = parseSignedDecimal(it->second);
  if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (*value == 0) return std::nullopt;
  if (*value == 1) return kDefaultRows;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> requestedRowsFor(const AppIdentity& identity, const Environment& environment) {
  // Only an absent variable counts as a request here. One that is present but empty or 0 still
  // turns seeding off.
  if (isPerfBuild(identity) && !environment.contains("VELMORANT_DEMO_MAILBOX")) {
    Environment asked = environment;
    asked["VELMORANT_DEMO_MAILBOX"] = "1";
    return requestedRows(asked);
  }
  return requestedRows(environment);
}

namespace {

class CoreSeeding final : public SeedingCore {
 public:
  explicit CoreSeeding(const bindings::Core& core) : core_(core) {}
  std::expected<std::vector<bindings::AccountInfo>, bindings::Failure<bindings::CoreError>> accounts() const override {
    return core_.accounts();
  }
  std::expected<std::int64_t, bindings::Failure<bindings::CoreError>> seedDemoMailbox(
      std::uint32_t rows) const override {
    return core_.seedDemoMailbox(rows);
  }

 private:
  // Only a reference is kept, so the core must outlive the adapter.
  const bindings::Core& core_;
};

}  // namespace

void seedIfRequested(const bindings::Core& core, const AppIdentity& identity, const Environment& environment) {
  seedIfRequested(CoreSeeding(core), identity, environment);
}

void seedIfRequested(const SeedingCore& core, const AppIdentity& identity, const Environment& environment) {
  if (!isPerfBuild(identity)) return;
  const auto rows = requestedRowsFor(identity, environment);
  if (!rows) return;
  const auto accounts = core.accounts();
  // A failed account query stops the seeding just as an existing account does, so nothing is added
  // to a store whose state is unknown.
  if (!accounts || !accounts->empty()) return;
  const auto seeded = core.seedDemoMailbox(*rows);
  if (!seeded) log("Demo", LogLevel::error, "demo mailbox: {}", {privateArg(bindings::describe(seeded.error()))});
}

}  // namespace velmorant::platform::DemoMailbox
