// The addresses the Graph provider builds and the ones it agrees to follow.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::graph {

// Percent-encodes one path segment: ASCII letters, digits and "-._~=" stay, every other byte is
// "%XX" (upper-case hex).
[[nodiscard]] std::string encode_path_segment(std::string_view text);

// Percent-encodes one query-string value: ASCII letters, digits and "-._~" stay.
[[nodiscard]] std::string encode_query(std::string_view text);

// The address a request path goes to: the root and the path for a path that begins with "/"; for
// a path that begins "https://", the path itself when it lies under `root` (same scheme, host and port, no
// user info, its path below the root's path, no dot segments, only printable ASCII), else none.
[[nodiscard]] std::optional<std::string> resolve_address(std::string_view root, std::string_view path);

// The part of an address under the root ("/me/..."), for a path that `resolve_address` accepts;
// a path beginning with "/" unchanged. Anything else (another scheme, no leading "/") is none.
[[nodiscard]] std::optional<std::string> path_under_root(std::string_view root, std::string_view path);

// Whether an upload session address may receive chunks: https, on one of `hosts` ("host" or
// "host:port"), no user info, no white space or control characters.
[[nodiscard]] bool upload_address_allowed(std::string_view address, const std::vector<std::string>& hosts);

}  // namespace velmorant::graph
