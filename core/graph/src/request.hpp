// One Graph call as the provider's operations build it (private).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/graph/transport.hpp"

namespace velmorant::graph {

struct GraphRequest {
  std::string path;                 // below the service root ("/me/..."), or an absolute address
  std::vector<std::string> prefer;  // after IdType="ImmutableId", in order
  std::optional<std::string> body;  // compact JSON text
  std::uint64_t weight = 1;         // Graph calls it counts as; 0 counts as 1
  bool eventual = false;            // ConsistencyLevel: eventual
  HttpMethod method = HttpMethod::Get;
  bool download = false;            // the answer is a file's content ("$value"), not JSON
  // The request creates or sends something (a draft, a reply, an attachment, an upload session,
  // a send). It is never sent again once it may have reached the service: after a lost answer, a
  // 5xx or a 503/504 the call ends `Transient` ("may have been done") and the caller finds out
  // what happened. Only a refusal that says the work was not done (429, 401) is tried again; the
  // transport never sends it again by itself either (`http::HttpRequest::once`).
  bool once = false;
  // Where a successful answer's body goes as it arrives (a file's content), instead of the text
  // `send` gives (then empty).
  std::shared_ptr<http::BodySink> sink = {};
  // The answer is JSON that may be as large as a message with its images inline (a body): it
  // takes the download cap, and so does a batch holding it.
  bool large_answer = false;

  static GraphRequest get(std::string path) { return {std::move(path), {}, std::nullopt, 1, false, HttpMethod::Get}; }
  // A Get of raw content: its answer may be as large as an attachment.
  static GraphRequest content(std::string path) {
    return {std::move(path), {}, std::nullopt, 1, false, HttpMethod::Get, true};
  }
  static GraphRequest post(std::string path, std::string body) {
    return {std::move(path), {}, std::move(body), 1, false, HttpMethod::Post};
  }
  static GraphRequest with(HttpMethod method, std::string path, std::optional<std::string> body = std::nullopt) {
    return {std::move(path), {}, std::move(body), 1, false, method};
  }
  // A Post that creates or sends: never sent again blindly (`once`).
  static GraphRequest create(std::string path, std::optional<std::string> body = std::nullopt) {
    GraphRequest r{std::move(path), {}, std::move(body), 1, false, HttpMethod::Post};
    r.once = true;
    return r;
  }
};

// IdType="ImmutableId", then ", " and each extra preference.
[[nodiscard]] std::string prefer_value(const GraphRequest& request);

}  // namespace velmorant::graph
