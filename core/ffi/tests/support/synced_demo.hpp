// Accounts the core's tests add beside the demo mailbox: a demo account synced through the core's
// engine with the scopes the test grants it (without "Mail.ReadWrite" its worker has read-only
// access to the mailbox), and a bare account without any folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant::core_testing {

struct SyncedDemo {
  std::int64_t account = 0;
  std::string address;
};

// Registers a seeded demo mailbox of `count` messages under an address of its own, adds the account
// with `scopes`, starts its worker and waits (at most a minute) for its first sync. Fails the test
// when any step fails.
SyncedDemo add_synced_demo(Core& core, std::shared_ptr<WallClock> clock, std::uint64_t seed, std::uint32_t count,
                           std::vector<std::string> scopes);

// An account like `like` (same provider and capabilities) under `email`, with no folder; its id.
// Fails the test when it cannot be written.
std::int64_t add_bare_account(Core& core, std::int64_t like, const std::string& email);

}  // namespace velmorant::core_testing
