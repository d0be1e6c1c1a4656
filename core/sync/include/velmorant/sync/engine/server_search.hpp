// Asking a provider's server: the search of one account's server for a query (paged, the found
// messages stored as they come and their local ids gathered) and the people search of its
// directory. The core blocks a thread of its own on these (`lib::search_server`,
// `lib::search_people_remote`); they never block a thread of the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmorant/core/provider.hpp"
#include "velmorant/sync/engine/feeds.hpp"

namespace velmorant {

class SyncEngine;

// A provider whose server search failed, and why, in a sentence for the user.
struct ServerSearchFailure {
  std::string provider;
  std::string reason;
  friend bool operator==(const ServerSearchFailure&, const ServerSearchFailure&) = default;
};

namespace engine {

// Asked per server page, and the local matches at which paging stops.
inline constexpr std::uint32_t kServerPageSize = 50;
inline constexpr std::size_t kServerMatchesWanted = 50;
inline constexpr std::uint32_t kServerPagesMax = 4;
inline constexpr std::uint32_t kDirectoryPeople = 8;
// Both provider calls are made for a user who waits.
inline constexpr RequestClass kServerSearchClass = 2;

struct ServerFound {
  std::vector<std::int64_t> ids;  // every found message, matching the query locally or not
  bool more_available = false;    // the server had a next page after the last one fetched
};

// Searches the worker's server: up to 4 pages of 50, stopping once 50 of the found messages match
// the query here or the server has no next page. Found messages are stored (only unknown ones are
// inserted) on the background lane; when the query names recipients or a file kind, the bodies
// of found messages without one are fetched at once so the local match can see them. Finally the
// body fetcher's prefetch list becomes the found messages still without a body, matching first.
[[nodiscard]] Awaitable<EngineResult<ServerFound>> server_search_account(WorkerRef worker, SearchQuery query);

}  // namespace engine

namespace lib {

// What asking the server of one account came to.
struct ServerSearchLists {
  std::vector<std::int64_t> found;
  std::vector<std::string> searched;
  std::vector<std::string> unavailable;
  std::vector<ServerSearchFailure> failed;
  std::vector<std::string> incomplete;
};

// Searches the account's server for `query`, blocking the caller on the engine's runtime. An
// account without a running worker, or whose provider has no server search, is `unavailable`; a
// failed search is in `failed` with its reason ("the search stopped" when the task ended without
// an answer). Store failures reading the account give empty lists. Refused (Store "the sync
// runtime cannot wait for itself") on a thread of the runtime.
[[nodiscard]] Result<ServerSearchLists> search_server(SyncEngine& engine, std::int64_t account,
                                                      const SearchQuery& query);

// The people of the account's provider directory matching `query` (at most 8), saved as the
// account's directory contacts; those the provider marks hidden are left out. Every failure gives
// an empty list (or the people already returned when only saving them failed).
[[nodiscard]] std::vector<PersonMatch> search_people_remote(SyncEngine& engine, std::int64_t account,
                                                            const std::string& query);

}  // namespace lib
}  // namespace velmorant
