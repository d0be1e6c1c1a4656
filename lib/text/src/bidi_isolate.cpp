#include "velmorant/text/bidi_isolate.hpp"

namespace velmorant {

std::string bidi_isolated(std::string_view text) {
  if (text.empty()) return {};
  std::string out;
  out.reserve(text.size() + kFirstStrongIsolate.size() + kPopDirectionalIsolate.size());
  out += kFirstStrongIsolate;
  out += text;
  out += kPopDirectionalIsolate;
  return out;
}

}  // namespace velmorant
