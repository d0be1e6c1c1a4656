// Reading an answer's JSON without letting the library's exceptions out.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace velmorant::signin {

// The document of `text`, or nothing when it is not JSON.
[[nodiscard]] inline std::optional<nlohmann::json> parseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace velmorant::signin
