#include "velmorant/store/foundation/error.hpp"

#include <ostream>

namespace velmorant {

void CoreError::fmt(std::string& out) const {
  switch (kind) {
    case Kind::Store: out += "store error: "; break;
    case Kind::InvalidArgument: out += "invalid argument: "; break;
    case Kind::NotConfigured: out += "not configured: "; break;
    case Kind::NotFound: out += "not found"; return;
    case Kind::UnsyncedChanges:
      out += std::to_string(count);
      out += " change(s) have not reached the server yet";
      return;
  }
  out += message;
}

std::string CoreError::display_text() const {
  std::string out;
  fmt(out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const CoreError& error) { return out << error.display_text(); }

}  // namespace velmorant
