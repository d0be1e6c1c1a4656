#include "velmorant/bindings/runtime/values.hpp"

#include "velmorant/text/json_escape.hpp"

namespace velmorant::bindings {

std::string quoted(const std::string& text) { return json::escaped_str(text); }

}  // namespace velmorant::bindings
