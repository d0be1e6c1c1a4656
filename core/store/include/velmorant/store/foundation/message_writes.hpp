// The writer connection's record of the messages each job wrote: temporary triggers note every
// message inserted or deleted, every change of a message's id, account, date, read or draft mark,
// attachments or flag, and every message put in or taken out of a folder (or in a folder whose
// role changed) in a temporary table, and the job's end moves them into its change summary, so
// the in-memory message dates and facts of the text search follow every write, whichever
// statement made it.
#pragma once

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::message_writes {

// More messages than this in one job are summed up as "all changed".
inline constexpr std::size_t kNamedLimit = 100'000;

// Installs the triggers on `conn` (after the schema exists).
[[nodiscard]] Status watch(db::Connection& conn);

// Moves the noted ids into `tx.changes.messages` (or sets `all_messages`) and empties the record;
// does nothing on a connection without the triggers.
[[nodiscard]] Status take(WriteTx& tx);

}  // namespace velmorant::message_writes
