// The one-line texts of the sync state: the status bar's line for the whole application and the
// line of each account in the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::models {

class SyncStatusText {
 public:
  // The state line of the whole application (never with failed changes).
  static std::string line(const bindings::SyncStatus& status, std::int64_t nowMs);
  // The state line of one account, then the outbox's troubles (`outboxTrouble`).
  static std::string line(const bindings::AccountSyncStatus& status, std::int64_t nowMs);
  // What went wrong in the outbox, each piece on its own: "N change(s) couldn't be sent" for the
  // changes that failed, "N message(s) may not have been sent" for the sends given up without
  // knowing whether they went out (they may well have). Empty when nothing went wrong.
  static std::vector<std::string> outboxTrouble(std::uint32_t failed, std::uint32_t unconfirmed);
  static std::string stateLine(const bindings::SyncState& state, std::uint32_t pending,
                               const std::optional<std::string>& providerName,
                               std::optional<std::int64_t> lastSyncedAt, std::int64_t nowMs);
  // The step of a catch-up, in lower case ("downloading recent messages · 1,234 left").
  static std::string catchUpText(const bindings::CatchUp& step);
  // "5 minutes ago": the largest whole unit of the time since `thenMs`, in the LC_TIME locale.
  static std::string relativePast(std::int64_t thenMs, std::int64_t nowMs);
};

}  // namespace velmorant::models
