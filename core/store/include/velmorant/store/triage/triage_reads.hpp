// What the triage panel reads: the statistics of the last 14 days and the list of what triage has
// learnt about senders, domains and mailing lists; and what the on-device model is given to
// decide one message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/rules/message_facts.hpp"
#include "velmorant/store/triage/split.hpp"

namespace velmorant {

struct Store;

struct TriageStats {
  std::uint32_t days = 14;
  std::uint64_t sorted = 0;   // routed to act, decide, read or discard
  std::uint64_t unsure = 0;   // routed to any other label
  std::uint64_t moved = 0;    // over the four sorted labels only
  std::uint64_t rescued = 0;  // over every label
  std::optional<double> sorted_percent;  // absent when nothing was routed
  std::optional<double> unsure_percent;
  std::optional<double> moved_percent;  // absent when nothing was sorted
  friend bool operator==(const TriageStats&, const TriageStats&) = default;
};

enum class MemoryScope : std::uint8_t { sender, domain, list };

struct TriageMemoryEntry {
  MemoryScope scope = MemoryScope::sender;
  std::string key;      // an address, a domain or a list id
  std::string subject;  // the sender's contact name when it has one, else the key
  bool rtl = false;
  Triage label = Triage::unsure;
  std::uint32_t corrections = 0;
  bool is_rule = false;  // always set, or corrected at least twice
  friend bool operator==(const TriageMemoryEntry&, const TriageMemoryEntry&) = default;
};

// What the model is given for one message.
struct TriageInput {
  std::string body;                           // the stored plain text; empty when it has none
  std::optional<std::string> sender;          // the shown sender; none when it is just the address
  std::optional<std::string> sender_address;  // the sender contact's address
  std::optional<std::string> subject;
  MessageFacts facts;
  friend bool operator==(const TriageInput&, const TriageInput&) = default;
};

namespace queries {
// Sums of the account's statistics over the days `first_day` to `last_day`, both included.
[[nodiscard]] Result<TriageStats> triage_stat_sums(db::Connection& conn, std::int64_t first_day, std::int64_t last_day,
                                                   std::int64_t account_id);
// At most 500 entries: every sender row and the domain and list rows that act as rules; rules
// first, then the most recently updated.
[[nodiscard]] Result<std::vector<TriageMemoryEntry>> triage_memory_rows(db::Connection& conn, std::int64_t account_id);
// The model's input for a message whose body is stored, that is in the Inbox, has no decision
// other than a pin and sets its thread's split; none for any other message.
[[nodiscard]] Result<std::optional<TriageInput>> triage_input_rows(db::Connection& conn, std::int64_t message_id);
}  // namespace queries

namespace read {
// The 14 days ending today by the store's clock.
[[nodiscard]] Result<TriageStats> triage_stats(Store& store, std::int64_t account_id);
[[nodiscard]] Result<std::vector<TriageMemoryEntry>> triage_memory_entries(Store& store, std::int64_t account_id);
[[nodiscard]] Result<std::optional<TriageInput>> triage_input(Store& store, std::int64_t message_id);
}  // namespace read

}  // namespace velmorant
