// The JSON batch format (private): many requests in one POST "/$batch", and the answer read back
// into one outcome per sub-request id.
#pragma once

#include <chrono>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "graph_json.hpp"
#include "request.hpp"
#include "velmorant/graph/errors.hpp"

namespace velmorant::graph {

using Outcome = std::variant<gjson::Json, GraphError>;
using BatchResponses = std::map<std::string, Outcome, std::less<>>;

// The sub-request "url": the path under the service root. The caller has checked absolute
// addresses (`path_under_root`); one that is not under the root is passed on unchanged, which
// the service refuses.
[[nodiscard]] std::string batch_path(std::string_view root, std::string_view path);

// POST "/$batch" with ids "0", "1", ... in input order; weight = the number of sub-requests.
[[nodiscard]] GraphRequest batch_request(std::span<const GraphRequest> requests, std::string_view root);

// The outcomes of a batch answer by id; an answer without a "responses" array gives none. The
// answer's bodies are moved out.
[[nodiscard]] BatchResponses read_batch(gjson::Json& answer, std::chrono::system_clock::time_point now);

}  // namespace velmorant::graph
