// The full-text index over message text. `message_fts` indexes the rows of `message_text` (its
// external content). The store writes text rows through these functions: a job's new and changed
// rows are handed to the index once, at the end of the job, in one statement (`flush`, run by
// WriteTx::finish before the commit), instead of one index write per row from the table's
// triggers (which stand aside for these writes: vl_index_later()). A deleted row leaves the index
// through the table's delete trigger, after a flush. Text written any other way is indexed by the
// triggers as it is written.
//
// Between a change and the flush the index still answers for the row as it was; nothing in a
// write job searches it.
#pragma once

#include <cstdint>
#include <functional>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::text_index {

// Stores the text row of a message new in this job.
[[nodiscard]] Status insert_row(WriteTx& tx, std::int64_t message_id, const MessageTextRow& row);

// Applies `edit` to the message's text row and writes the row when that changed it. Gives whether
// it wrote; a message without a text row gives false and writes nothing.
[[nodiscard]] Result<bool> update_row(WriteTx& tx, std::int64_t message_id,
                                      const std::function<void(MessageTextRow&)>& edit);

// True while this thread writes a text row through the functions above (vl_index_later()).
[[nodiscard]] bool index_later();

// Hands the job's new and changed rows to the index. Run before text rows are deleted (their
// delete trigger removes what the index holds for them) and at the end of every job.
[[nodiscard]] Status flush(WriteTx& tx);

}  // namespace velmorant::text_index
