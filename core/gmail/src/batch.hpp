// Reading the answer of a multipart batch: one part per item, each an HTTP response of its own,
// keyed by the number in its Content-ID. Pure and never failing: what cannot be read is left out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmorant/http/transport.hpp"

namespace velmorant::gmail::batch {

inline constexpr std::string_view kBoundary = "velmorant_batch_boundary";

struct PartResponse {
  std::uint16_t status = 0;
  http::HeaderList headers;
  std::string body;
};

[[nodiscard]] std::map<std::uint64_t, PartResponse> parse_response(std::optional<std::string_view> content_type,
                                                                   std::string_view body);
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_head(std::string_view text);
[[nodiscard]] http::HeaderList parse_headers(std::string_view text);

}  // namespace velmorant::gmail::batch
