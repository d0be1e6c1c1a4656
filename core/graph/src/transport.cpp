#include "velmorant/graph/transport.hpp"

#include "text_util.hpp"
#include "velmorant/graph/settings.hpp"

namespace velmorant::graph {

std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
    case HttpMethod::Put: return "PUT";
  }
  return "GET";
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (text::equal_ascii_nocase(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

namespace {

class SteadyClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::nanoseconds wait_for(std::chrono::nanoseconds delay) override { return delay; }
};

}  // namespace

std::shared_ptr<MonotonicClock> steady_clock() { return std::make_shared<SteadyClock>(); }

}  // namespace velmorant::graph
