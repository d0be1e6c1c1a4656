#include "velmorant/graph/address.hpp"

#include "text_util.hpp"

namespace velmorant::graph {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string percent_encode(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || (c < 0x80 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct Parts {
  std::string scheme;
  std::string host;  // lower-cased
  unsigned port = 0;
  std::string path;  // from the first "/" up to "?" or "#"
  std::string rest;  // from the path on
};

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || c == '\\') return false;
  }
  return true;
}

// A strict reading of an absolute http(s) address. None for user info, an empty host, a port
// that is not a number, or anything outside printable ASCII.
std::optional<Parts> split(std::string_view url) {
  if (!printable_ascii(url)) return std::nullopt;
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Parts p;
  p.scheme = text::ascii_lower(url.substr(0, colon));
  if (p.scheme != "https" && p.scheme != "http") return std::nullopt;
  const std::string_view after = url.substr(colon + 3);
  const auto end = after.find_first_of("/?#");
  const std::string_view authority = after.substr(0, end);
  p.rest = end == std::string_view::npos ? std::string() : std::string(after.substr(end));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  p.port = p.scheme == "https" ? 443 : 80;
  const auto port_at = authority.rfind(':');
  if (port_at != std::string_view::npos && authority.find(']', port_at) == std::string_view::npos) {
    host = authority.substr(0, port_at);
    const std::string_view port = authority.substr(port_at + 1);
    if (!port.empty()) {
      unsigned long v = 0;
      for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(c - '0');
        if (v > 65535) return std::nullopt;
      }
      p.port = static_cast<unsigned>(v);
    }
  }
  if (host.empty()) return std::nullopt;
  p.host = text::ascii_lower(host);
  const auto q = p.rest.find_first_of("?#");
  p.path = p.rest.substr(0, q);
  return p;
}

// A path holding a "." or ".." segment, plain or percent-encoded.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string seg = text::ascii_lower(path.substr(start, slash - start));
    std::string plain;
    for (std::size_t i = 0; i < seg.size(); ++i) {
      if (seg.compare(i, 3, "%2e") == 0) {
        plain += '.';
        i += 2;
      } else {
        plain += seg[i];
      }
    }
    if (plain == "." || plain == "..") return true;
    start = slash + 1;
  }
  return false;
}

bool starts_with_https(std::string_view path) { return path.size() >= 8 && path.substr(0, 8) == "https://"; }

}  // namespace

std::string encode_path_segment(std::string_view text) { return percent_encode(text, "-._~="); }

std::string encode_query(std::string_view text) { return percent_encode(text, "-._~"); }

std::optional<std::string> path_under_root(std::string_view root, std::string_view path) {
  if (!starts_with_https(path)) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    return std::string(path);
  }
  const auto r = split(root);
  const auto p = split(path);
  if (!r || !p || p->scheme != "https" || r->scheme != p->scheme || r->host != p->host || r->port != p->port) {
    return std::nullopt;
  }
  std::string_view root_path = r->path;
  while (!root_path.empty() && root_path.back() == '/') root_path.remove_suffix(1);
  const std::string_view rest = p->rest;
  if (rest.substr(0, root_path.size()) != root_path) return std::nullopt;
  const std::string_view tail = rest.substr(root_path.size());
  if (!tail.empty() && tail[0] != '/' && tail[0] != '?') return std::nullopt;
  if (has_dot_segment(p->path)) return std::nullopt;
  return std::string(tail);
}

std::optional<std::string> resolve_address(std::string_view root, std::string_view path) {
  if (!path_under_root(root, path)) return std::nullopt;
  if (!starts_with_https(path)) return std::string(root) + std::string(path);
  return std::string(path);
}

bool upload_address_allowed(std::string_view address, const std::vector<std::string>& hosts) {
  const auto p = split(address);
  if (!p || p->scheme != "https") return false;
  for (const std::string& allowed : hosts) {
    const auto a = split("https://" + allowed);
    if (a && a->host == p->host && a->port == p->port) return true;
  }
  return false;
}

}  // namespace velmorant::graph
