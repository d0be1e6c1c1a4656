// What triage learns from the user's corrections: one row per account and key (a sender's
// address, a sender's mail domain or a mailing list) with the split the user chose, how many
// corrections in a row taught it and whether the user said "always". A row decides once it has
// "always" or at least two corrections behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/local_undo.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The memory keys of one message.
struct SenderFacts {
  std::optional<std::int64_t> contact;  // the sender contact; none whenever `sender` is none
  std::optional<std::string> sender;    // the contact's address, trimmed and lower-cased
  std::optional<std::string> domain;    // the sender key after its last "@", trimmed
  std::optional<std::string> list;      // the message's list id as stored
  std::int64_t account = 0;             // 0 when the message does not exist
  friend bool operator==(const SenderFacts&, const SenderFacts&) = default;
};

// What the memory says about a message.
struct MemoryVerdict {
  std::string scope;  // "list", "sender" or "domain"
  Triage label = Triage::unsure;
  bool always = false;
  friend bool operator==(const MemoryVerdict&, const MemoryVerdict&) = default;
};

namespace triage {
// The keys of message `message_id`; a message that does not exist gives empty facts.
[[nodiscard]] Result<SenderFacts> sender_facts(db::Connection& conn, std::int64_t message_id);
// Whether `domain` is one of the consumer mail domains that say nothing about an organisation.
[[nodiscard]] bool is_public_mail_domain(std::string_view domain);
}  // namespace triage

namespace triage_memory {
// The stored row of one key, or none.
[[nodiscard]] Result<std::optional<MemoryRow>> read_entry(db::Connection& conn, std::int64_t account_id,
                                                          std::string_view scope, std::string_view key);
// Teaches `label` for one key. Records the key's prior state in `restores` the first time the
// correction touches it. A learnt "always" is not overturned by a correction without one. The
// result: whether the key has just become decisive for this label.
[[nodiscard]] Result<bool> upsert(WriteTx& tx, std::vector<MemoryRestore>& restores, std::int64_t account_id,
                                  std::string_view scope, std::string_view key, Triage label, bool always);
// The deciding row among the message's list, sender and domain rows: a row with "always"
// first, else the first decisive one in that order; none when no row decides.
[[nodiscard]] Result<std::optional<MemoryVerdict>> verdict(db::Connection& conn, const SenderFacts& facts);
}  // namespace triage_memory

}  // namespace velmorant
