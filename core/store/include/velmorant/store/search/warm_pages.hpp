// The pages a store's first searches read, mapped ahead of them on the reader a search takes
// first (the warm-up calls these right after the store opens).
//
// Each reader connection reads the database through a map of its own, and the first read of a
// page through a map costs a page fault (on this kind of machine 5-15 microseconds, however warm
// the kernel's cache of the file): a first text search at a million messages reads a few hundred
// scattered rows of `message` and of the full-text index's tables, a first search by meaning
// walks its 400 candidates' 768 KB vector chunks from their start, some 2,000-3,000 faults. These
// walks fault the same pages in ahead of time: every page of those tables, in short steps on the
// first reader (see `read::with_first_reader`), so a read that comes meanwhile waits for one step
// at most. The pages walked stay mapped for as long as the connection lives; they are the file's
// own pages in the kernel's cache (shared and clean, not the program's memory), but they count in
// the program's resident set.
#pragma once

#include <stop_token>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"

namespace velmorant::search {

// Every page of the tables a text search reads rows of: `message`, the full-text index's data and
// its documents' sizes. Stops between steps when `stop` is requested.
[[nodiscard]] Status warm_text_pages(ReaderPool& pool, const std::stop_token& stop);

// Every page of the vector table a search by meaning reads for the active model's vectors: the
// rows' places, and each chunk's slot records and vectors to their end. Nothing without an
// active model. Stops between steps when `stop` is requested.
[[nodiscard]] Status warm_vector_pages(ReaderPool& pool, const std::stop_token& stop);

}  // namespace velmorant::search
