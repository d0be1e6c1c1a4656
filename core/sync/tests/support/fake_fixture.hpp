// Test helpers for the demo provider: a fixed clock and mailboxes built from the contract
// suite's small mailbox.
#pragma once

#include <atomic>
#include <memory>

#include "velmorant/sync/fake_mailbox.hpp"
#include "velmorant/sync/fake_provider.hpp"
#include "velmorant/testing/provider_contract.hpp"

namespace velmorant::fake::testing {

// A clock the test sets.
class FixedClock final : public WallClock {
 public:
  explicit FixedClock(std::int64_t now) : now_(now) {}
  std::int64_t now_ms() const override { return now_.load(); }
  void set(std::int64_t now) { now_.store(now); }

 private:
  std::atomic<std::int64_t> now_;
};

// A mailbox holding exactly the small mailbox's folders, labels and messages.
std::shared_ptr<Mailbox> mailbox_of(const contract::SmallMailbox& box);
std::shared_ptr<Provider> demo_provider_of(const contract::SmallMailbox& box);

}  // namespace velmorant::fake::testing
