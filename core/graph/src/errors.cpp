#include "velmorant/graph/errors.hpp"

#include <fmt/format.h>

#include "graph_json.hpp"
#include "text_util.hpp"
#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/http/retry_after.hpp"

namespace velmorant::graph {
namespace {

// The JSON reader's quoting of a text, with NUL written \0 as the tagged-value notation has it.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t start = 0;
  for (;;) {
    const auto nul = s.find('\0', start);
    const std::string piece =
        json::debug_string(s.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    out.append(piece, 1, piece.size() - 2);
    if (nul == std::string_view::npos) break;
    out += "\\0";
    start = nul + 1;
  }
  return out + "\"";
}

}  // namespace

std::string GraphError::diagnostic_text() const {
  switch (kind) {
    case Kind::Throttled: return "Throttled(" + short_duration(delay) + ")";
    case Kind::Unauthorized:
      return "Unauthorized { claims: " + (claims ? "Some(" + debug_quoted(*claims) + ")" : std::string("None")) + " }";
    case Kind::CursorExpired: return code.empty() ? "CursorExpired" : "CursorExpired(" + debug_quoted(code) + ")";
    case Kind::NotFound: return "NotFound";
    case Kind::Transient: return "Transient(" + debug_quoted(text) + ")";
    case Kind::Permanent: return "Permanent { code: " + debug_quoted(code) + ", message: " + debug_quoted(text) + " }";
  }
  return {};
}

ProviderError to_provider_error(const GraphError& error) {
  switch (error.kind) {
    case GraphError::Kind::Throttled: return ProviderError::throttled(error.delay);
    case GraphError::Kind::Unauthorized: return ProviderError::unauthorized();
    case GraphError::Kind::CursorExpired:
      return error.code == ProviderError::kRefusedAddress ? ProviderError::refused_address()
                                                          : ProviderError::cursor_expired();
    case GraphError::Kind::NotFound: return ProviderError::not_found();
    case GraphError::Kind::Transient: return ProviderError::transient(error.text);
    case GraphError::Kind::Permanent: return ProviderError::permanent(error.code, error.text);
  }
  return ProviderError::transient(error.text);
}

namespace errors {

std::pair<std::string, std::string> error_body(std::string_view body) {
  auto doc = gjson::parse(body);
  if (!doc) return {};
  const gjson::Json* error = gjson::member(*doc, "error");
  if (!error) return {};
  const std::string* code = gjson::string_member(*error, "code");
  const std::string* message = gjson::string_member(*error, "message");
  return {code ? *code : std::string(), message ? *message : std::string()};
}

std::optional<std::string> claims_from_header(std::string_view value) {
  if (value.find("insufficient_claims") == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kOpen = "claims=\"";
  const auto at = value.find(kOpen);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + kOpen.size();
  const auto close = value.find('"', start);
  if (close == std::string_view::npos || close == start) return std::nullopt;
  return std::string(value.substr(start, close - start));
}

GraphError from_response(std::uint16_t status, std::string_view body, std::optional<std::string_view> retry_after_value,
                         std::optional<std::string_view> www_authenticate, std::chrono::system_clock::time_point now) {
  auto parts = error_body(body);
  const std::string code = std::move(parts.first);
  const std::string message = std::move(parts.second);
  const std::string lower = text::ascii_lower(code);
  constexpr std::chrono::seconds kDefaultDelay{10};
  const auto transient_text = [&] { return std::to_string(status) + " " + code; };
  const auto permanent = [&] {
    return GraphError::permanent(code.empty() ? std::to_string(status) : code, message);
  };

  const auto delay = [&]() -> std::chrono::nanoseconds {
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return http::retry_after(retry_after_value, now_ms).value_or(kDefaultDelay);
  };
  if (status == 429 || status == 503) return GraphError::throttled(delay());
  if (status == 504) {
    if (retry_after_value) return GraphError::throttled(delay());
    return GraphError::transient(transient_text());
  }
  if (status == 401) {
    return GraphError::unauthorized(www_authenticate ? claims_from_header(*www_authenticate) : std::nullopt);
  }
  if (status == 403 && www_authenticate) {
    if (auto claims = claims_from_header(*www_authenticate)) return GraphError::unauthorized(std::move(claims));
  }
  if (status >= 400 && status <= 499) {
    if (lower.find("syncstatenotfound") != std::string::npos || lower.find("syncstateinvalid") != std::string::npos ||
        lower.find("resyncrequired") != std::string::npos) {
      return GraphError::cursor_expired();
    }
    // The mailbox is not where Graph can read it (an on-premises or hybrid mailbox, an account
    // without an Exchange Online licence, a guest): no call of the account can pass.
    // https://learn.microsoft.com/en-us/graph/api/resources/mail-api-overview (MailboxNotEnabledForRESTAPI)
    if (status == 404 && lower == "mailboxnotenabledforrestapi") {
      return GraphError::permanent(std::string(ProviderError::kMailboxUnreachable), message);
    }
    if (status == 404) return GraphError::not_found();
    return permanent();
  }
  if (status >= 500 && status <= 599) return GraphError::transient(transient_text());
  return permanent();
}

}  // namespace errors
}  // namespace velmorant::graph
