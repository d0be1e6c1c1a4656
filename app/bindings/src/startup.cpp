#include "velmorant/bindings/runtime/startup.hpp"

#include <atomic>
#include <mutex>

#include "velmorant/bindings/runtime/buffer.hpp"

namespace velmorant::bindings {

StartupReport runStartupCheck(const StartupContract& contract) {
  std::uint32_t version = contract.contractVersion();
  if (version != contract.version) {
    return {StartupOutcome::versionMismatch,
            "the core library's interface contract version (" + std::to_string(version) +
                ") does not match these bindings' (" + std::to_string(contract.version) +
                "): clean the project and rebuild it"};
  }
  for (const auto& check : contract.checksums) {
    if (check.checksum() != check.expected) {
      return {StartupOutcome::checksumMismatch,
              "an interface checksum (" + std::string(check.name) +
                  ") does not match these bindings: clean the project and rebuild it"};
    }
  }
  for (const auto& table : contract.tables) table.registerTable();
  return {};
}

namespace {
std::once_flag gCheckOnce;
std::atomic<bool> gPassed{false};
StartupReport gReport;
}  // namespace

void ensureStartupCheck() {
  if (gPassed.load(std::memory_order_acquire)) return;
  std::call_once(gCheckOnce, [] {
    gReport = runStartupCheck(startupContract());
    if (gReport.outcome == StartupOutcome::passed) gPassed.store(true, std::memory_order_release);
  });
  if (gReport.outcome != StartupOutcome::passed) fatalError(gReport.message);
}

}  // namespace velmorant::bindings
