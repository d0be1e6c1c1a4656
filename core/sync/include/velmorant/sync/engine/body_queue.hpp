// The body fetcher's queues of one account: what the reader wants shown, what will be wanted
// soon, what was asked with remote content, why fetches failed and what is being fetched. All of
// it sits behind the worker's fetch lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "velmorant/sync/observers.hpp"

namespace velmorant::engine {

struct BodyFetchQueue {
  std::deque<std::int64_t> display_requests;  // newest request first, each id once
  std::deque<std::int64_t> prefetch;          // replaced whole
  std::deque<std::int64_t> remote_requests;   // in request order, each id once
  std::map<std::int64_t, BodyUnavailable> unavailable;
  std::map<std::int64_t, std::uint32_t> in_flight;  // present while above zero
};

}  // namespace velmorant::engine
