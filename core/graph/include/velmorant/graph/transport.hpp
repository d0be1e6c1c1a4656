// One HTTP exchange as the Graph client sees it, and the interface it goes through. The client
// never talks to an HTTP library itself: the production transport and the tests' recording fakes
// both stand behind `Transport`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/core/async.hpp"
#include "velmorant/graph/errors.hpp"

namespace velmorant::graph {

enum class HttpMethod : std::uint8_t { Get, Post, Patch, Delete, Put };
[[nodiscard]] std::string_view method_name(HttpMethod method);  // "GET", "POST", ...

using Headers = std::vector<std::pair<std::string, std::string>>;

// The request body: a slice of a shared buffer, so that the chunks of an upload are views of the
// one file buffer rather than copies of it.
struct Body {
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  std::size_t size = 0;

  static Body of(std::string text) {
    auto data = std::make_shared<const std::string>(std::move(text));
    const std::size_t n = data->size();
    return {std::move(data), 0, n};
  }
  [[nodiscard]] std::string_view view() const {
    return data ? std::string_view(*data).substr(offset, size) : std::string_view();
  }
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  Headers headers;  // sent in order; a name may repeat
  std::optional<Body> body;
};

struct HttpResponse {
  std::uint16_t status = 0;
  Headers headers;  // names in lower case
  std::string body;

  // The first value of the header, the name compared without ASCII case.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

using TransportResult = std::expected<HttpResponse, TransportError>;

class Transport {
 public:
  virtual ~Transport() = default;
  // Any status, 4xx and 5xx included, is an answer; only a missing answer is an error.
  virtual Awaitable<TransportResult> send(HttpRequest request) = 0;
};

}  // namespace velmorant::graph
