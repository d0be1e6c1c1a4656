// Merging the contacts' two full-text indexes: the words of names and addresses (contact_fts) and
// the addresses' trigrams (contact_address_fts). Both merge their segments only as they are
// written, a few at a time, so contacts that came in over many jobs (a first sync's pages) stay
// spread over many segments on several levels, and every lookup of a typed name or word reads
// each of them. Idle work merges each index into one segment (the sync's catch-up, after the
// mail's own index), in bounded shares. Only an index of more than kMergeAbove segments is merged:
// the few small segments that new mail adds afterwards cost a lookup little, and merging them at
// once would write the whole index again after every new message.
#pragma once

#include <chrono>
#include <functional>

#include "velmorant/store/foundation/db.hpp"

namespace velmorant::contact_index_merge {

// Leaf pages one merge step may write.
inline constexpr int kStepPages = 16;

// Segments an index may hold before idle work merges it into one.
inline constexpr int kMergeAbove = 4;

// Whether either index holds more than kMergeAbove segments or is in the middle of a merge (read
// from their structure records; a record that cannot be read is an error).
[[nodiscard]] Result<bool> due(db::Connection& conn);

// Merges each index that is due into one segment, in steps inside the caller's transaction, until
// that is done, or `budget` is spent, or `stop` says an interactive job waits (asked before every
// step: the first step runs unless one waits already). Gives whether neither is left due. An index
// not due is not written. A merge that fails is undone to where it began (a savepoint) and
// reported; the caller's own writes stay. What a lookup finds is the same before and after.
[[nodiscard]] Result<bool> merge(db::Connection& conn, std::chrono::nanoseconds budget,
                                 const std::function<bool()>& stop = {});

}  // namespace velmorant::contact_index_merge
