// The pages a store's first searches by meaning read, mapped ahead of them on the reader a search
// takes first (the warm-up calls this right after the store opens and the sign bits are in).
//
// Each reader connection reads the database through a map of its own, and the first read of a page
// through a map costs a page fault, however warm the kernel's cache of the file. A search by
// meaning reads its 400 candidates' vectors from the vector table's 96 KB chunks, walking each
// chunk's overflow chain from its start to the slot (up to 24 pages a candidate), and their
// `message` rows: at a million vectors most of the first search's time, less of each next one's
// (docs/performance-history.md, "The first searches after opening: the vector chunks walked ahead,
// the sign bits after the dates"). The walk faults the same pages in ahead of time: the rows'
// places, and every chunk of the active model walked to its end, in short steps on the first reader
// (see `read::with_first_reader`), so a read that comes meanwhile waits for one step at most.
//
// The cost: the pages walked stay mapped for as long as the connection lives. They are the file's
// own pages in the kernel's cache (shared and clean, which the kernel can drop, not the program's
// memory), but they count in its resident set, in proportion to the stored vectors; and where the
// file is not in the kernel's cache, the walk reads those pages from the disk in the background.
// Stores without an active model walk nothing. The text search's tables are not walked: they would
// add much more to the resident set than the little they take off the first text search (the same
// section).
#pragma once

#include <stop_token>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"

namespace velmorant::search {

// Every page of the vector table a search by meaning reads for the active model's vectors: the
// rows' places, and each chunk's slot records and vectors to their end. Nothing without an
// active model. Stops between steps when `stop` is requested.
[[nodiscard]] Status warm_vector_pages(ReaderPool& pool, const std::stop_token& stop);

}  // namespace velmorant::search
