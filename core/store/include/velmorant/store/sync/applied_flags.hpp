// What a provider report or a newly stored message set on one message, collected per message so
// that the user's still-queued local changes can be laid back over it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace velmorant {

struct AppliedFlags {
  std::optional<std::set<std::int64_t>> containers;
  std::optional<std::set<std::int64_t>> labels;
  std::optional<bool> read;
  std::optional<bool> flagged;

  friend bool operator==(const AppliedFlags&, const AppliedFlags&) = default;
};

// The same record as a page of provider changes left it for one message: what the outbox compares
// an acknowledged change's targets with. A field is absent when the page did not carry it.
using SyncedState = AppliedFlags;

}  // namespace velmorant
