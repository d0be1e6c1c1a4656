#include "velmorant/signin/pkce.hpp"

#include <array>
#include <utility>

#include "velmorant/crypto/random_bytes.hpp"
#include "velmorant/crypto/sha256.hpp"
#include "velmorant/net/http.hpp"

namespace velmorant::signin {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::expected<std::string, std::string> randomToken(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  if (auto drawn = crypto::random_bytes(bytes); !drawn) return std::unexpected(drawn.error());
  return base64Url(bytes);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64Url(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kStd[(v >> 18) & 63]);
    out.push_back(kStd[(v >> 12) & 63]);
    out.push_back(kStd[(v >> 6) & 63]);
    out.push_back(kStd[v & 63]);
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16;
    out.push_back(kStd[(v >> 18) & 63]);
    out.push_back(kStd[(v >> 12) & 63]);
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(kStd[(v >> 18) & 63]);
    out.push_back(kStd[(v >> 12) & 63]);
    out.push_back(kStd[(v >> 6) & 63]);
  }
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::array<int, 256> value{};
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kStd[i])] = i;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only in the last group, only at its end.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = value[static_cast<unsigned char>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 255));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 255));
    if (pad < 1) out.push_back(static_cast<char>(n & 255));
  }
  return out;
}

std::string pkceChallenge(std::string_view verifier) { return base64Url(crypto::sha256(verifier)); }

Pkce pkceFromOctets(std::span<const std::uint8_t> octets) {
  Pkce p;
  p.verifier = base64Url(octets);
  p.challenge = pkceChallenge(p.verifier);
  return p;
}

std::expected<Pkce, std::string> makePkce() {
  // A sign-in without secure random values must not go on.
  Pkce p;
  auto verifier = randomToken(32);
  if (!verifier) return std::unexpected(verifier.error());
  p.verifier = std::move(*verifier);
  p.challenge = pkceChallenge(p.verifier);
  auto state = randomToken(16);
  if (!state) return std::unexpected(state.error());
  p.state = std::move(*state);
  return p;
}

std::optional<UrlParts> parseUrl(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts p;
  for (const char c : url.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return std::nullopt;
    p.scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  std::string_view rest = url.substr(colon + 3);
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  const auto slash = rest.find('/');
  p.authority = std::string(rest.substr(0, slash));
  p.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (p.authority.empty() || p.authority.find('@') != std::string::npos) return std::nullopt;
  std::string_view hostPort = p.authority;
  if (hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = std::string(hostPort.substr(1, close - 1));
    hostPort = hostPort.substr(close + 1);
    if (!hostPort.empty()) {
      if (hostPort.front() != ':') return std::nullopt;
      p.port = std::string(hostPort.substr(1));
    }
  } else {
    const auto c = hostPort.rfind(':');
    p.host = std::string(hostPort.substr(0, c));
    if (c != std::string_view::npos) p.port = std::string(hostPort.substr(c + 1));
  }
  if (p.host.empty()) return std::nullopt;
  return p;
}

bool isHttpsUrl(std::string_view url) {
  const auto p = parseUrl(url);
  return p && p->scheme == "https";
}

std::string queryEncode(std::string_view text) { return net::percentEncode(text, ":/@!$'()*,;?"); }

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string formDecode(std::string_view text) {
  // application/x-www-form-urlencoded (the WHATWG URL standard's parser): every "+" is a space,
  // then the percent-decoding, so "%2B" stays a plus.
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return percentDecode(spaced);
}

std::map<std::string, std::string> queryItems(std::string_view url) {
  std::map<std::string, std::string> items;
  const auto parts = parseUrl(url);
  if (!parts || !parts->query) return items;
  std::string_view q = *parts->query;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view item = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    std::string name = formDecode(item.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : formDecode(item.substr(eq + 1));
    items.emplace(std::move(name), std::move(value));  // the first occurrence wins
  }
  return items;
}

std::string withQuery(std::string_view base, const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out(base.substr(0, base.find_first_of("?#")));
  char sep = '?';
  for (const auto& [name, value] : items) {
    out.push_back(sep);
    out += queryEncode(name);
    out.push_back('=');
    out += queryEncode(value);
    sep = '&';
  }
  return out;
}

}  // namespace velmorant::signin
