// Which labels a message carries (`message_label`). The provider's label ids for a message
// replace its provider labels (scopes "server" and "system") and never touch the user's local
// ones. Only `message_label` changes here; callers refresh the threads (aggregate::refresh_thread).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::labels {

// The account's label ids for the provider's label ids of one message. Blank ids are skipped; an
// id no label of the account has gets a new server label named by it.
[[nodiscard]] Result<std::set<std::int64_t>> resolve_remote_labels(WriteTx& tx, std::int64_t account_id,
                                                                   const std::vector<std::string>& remote_ids);

// Makes the message's provider labels exactly `label_ids`, local labels untouched. True when it
// changed anything.
[[nodiscard]] Result<bool> set_provider_labels(db::Connection& conn, std::int64_t message_id,
                                               const std::set<std::int64_t>& label_ids);

// Every label the message carries, any scope.
[[nodiscard]] Result<std::set<std::int64_t>> message_label_ids(db::Connection& conn, std::int64_t message_id);

// The threads with at least one message carrying the label (Trash and Junk included).
[[nodiscard]] Result<std::set<std::int64_t>> threads_with_label(db::Connection& conn, std::int64_t label_id);

// Refreshes every thread that carries the label, in ascending id; stops at the first failure.
[[nodiscard]] Status refresh_label_threads(WriteTx& tx, std::int64_t label_id);

}  // namespace velmorant::labels
