#pragma once

// The start-up contract check: before the first call into the core, the core's contract version
// and every callable's checksum must match what these bindings were generated with; only then
// are the callback tables handed to the core. Runs once per process; a mismatch stops it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmorant::bindings {

struct ChecksumCheck {
  std::string_view name;            // the checksum export's name, for the fatal message
  std::uint16_t (*checksum)();      // the core's checksum export
  std::uint16_t expected;           // the value these bindings were generated with
};

struct TableRegistration {
  std::string_view interfaceName;
  void (*registerTable)();          // builds the interface's table once and hands it to the core
};

struct StartupContract {
  std::uint32_t version;
  std::uint32_t (*contractVersion)();
  std::span<const ChecksumCheck> checksums;     // in the order they are checked
  std::span<const TableRegistration> tables;    // in the order they are registered
};

enum class StartupOutcome : std::uint8_t { passed = 0, versionMismatch = 1, checksumMismatch = 2 };

struct StartupReport {
  StartupOutcome outcome = StartupOutcome::passed;
  std::string message;  // the fatal message of a mismatch
};

// The check itself, without the once-guard: version, every checksum in order, then the tables.
StartupReport runStartupCheck(const StartupContract& contract);

// The gate every call passes first: runs the check once (concurrent first callers wait for the
// one run) and stops the process when it did not pass.
void ensureStartupCheck();

// The contract of the linked bindings; defined by the generated bindings (or by a test).
const StartupContract& startupContract();

}  // namespace velmorant::bindings
