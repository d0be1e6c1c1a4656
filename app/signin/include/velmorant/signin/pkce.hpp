// PKCE values (RFC 7636) and the small URL pieces of the OAuth exchange.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorant::signin {

// Unpadded base64url (RFC 4648 section 5 alphabet, "=" removed).
[[nodiscard]] std::string base64Url(std::span<const std::uint8_t> bytes);
// Standard Base64 (RFC 4648 section 4) with padding; nothing on any other input.
[[nodiscard]] std::optional<std::string> base64Decode(std::string_view text);

struct Pkce {
  std::string verifier;   // 43 characters
  std::string challenge;  // 43 characters: base64url of SHA-256 of the verifier
  std::string state;      // 22 characters
};

// Fresh values from the kernel's random source; its failure is the error's text.
[[nodiscard]] std::expected<Pkce, std::string> makePkce();
// The challenge of a verifier (S256).
[[nodiscard]] std::string pkceChallenge(std::string_view verifier);
// The verifier of 32 given octets and its challenge (the state stays empty).
[[nodiscard]] Pkce pkceFromOctets(std::span<const std::uint8_t> octets);

// An absolute address split into its parts; `valid` when it has a scheme and a host.
struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // host and port as written
  std::string host;       // without brackets for IPv6
  std::string port;       // empty when none
  std::string path;       // "/" when none
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
[[nodiscard]] std::optional<UrlParts> parseUrl(std::string_view url);
[[nodiscard]] bool isHttpsUrl(std::string_view url);

// Percent-encoding of a query name or value: a space becomes %20; letters, digits, "-._~" and
// ":", "/", "@", "!", "$", "'", "(", ")", "*", ",", ";", "?" stay; "&", "=", "+", "#", "%" and
// every byte outside ASCII are encoded.
[[nodiscard]] std::string queryEncode(std::string_view text);
// Percent-decoding alone: "+" stays a plus (as in a path, or a token written into a form as is).
[[nodiscard]] std::string percentDecode(std::string_view text);
// A name or value of an application/x-www-form-urlencoded text: "+" is a space, then
// percent-decoding ("%2B" is a plus).
[[nodiscard]] std::string formDecode(std::string_view text);
// The query of an address as name to value, each read as application/x-www-form-urlencoded (the
// format RFC 6749 section 4.1.2 gives a redirect's parameters, in which Entra writes a space as
// "+"): an item without a value is "", the first of a repeated name wins; an address without a
// readable query gives an empty map.
[[nodiscard]] std::map<std::string, std::string> queryItems(std::string_view url);
// `base` with its whole query (and fragment) replaced by `items` in their order.
[[nodiscard]] std::string withQuery(std::string_view base, const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace velmorant::signin
