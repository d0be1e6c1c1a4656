// Records of the core object's search operations, in their fields' order (the order they cross the
// exported interface in). Chips, their values and people notes are the store's own (`SearchChip`,
// `SearchChipValue`, `PeopleNote`); a failed server is the sync service's `ServerSearchFailure`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmorant/store/search/query.hpp"
#include "velmorant/sync/engine/server_search.hpp"

namespace velmorant {

class SearchSession;

// What one run of a search session reads back: the chips of the text, what typed people were
// taken to mean, the list's totals and the flags the search bar shows.
struct SearchReading {
  std::vector<SearchChip> chips;
  std::vector<PeopleNote> people;
  std::uint32_t total = 0;          // rows in the result list
  std::uint32_t related_start = 0;  // where the rows related by meaning begin
  bool relaxed = false;             // no message held every word: any word was enough
  bool has_meaning = false;         // rows related by meaning are among the results
  bool wants_meaning = false;       // the query has words enough to search by meaning
  bool superseded = false;          // a newer run owns the list; this one changed nothing
  bool wants_model = false;         // the text reads as a sentence the model could read
  bool read_by_model = false;       // the chips are the model's reading
  friend bool operator==(const SearchReading&, const SearchReading&) = default;
};

struct ServerSearchOutcome {
  SearchReading reading;
  std::uint32_t found = 0;  // messages the server search produced
  std::vector<std::string> searched;     // providers whose server answered
  std::vector<std::string> unavailable;  // providers that were not asked
  std::vector<ServerSearchFailure> failed;
  std::vector<std::string> incomplete;  // providers that had more than was fetched
  friend bool operator==(const ServerSearchOutcome&, const ServerSearchOutcome&) = default;
};

}  // namespace velmorant
