/*
 * Decides whether a request may be sent at all, and holds the small operations of the request,
 * response and error types. `check_request` runs at the start of `send`, before an exchange
 * exists, and returns an error or nothing. A certificate failure has no kind of its own:
 * `untrusted` writes a fixed prefix into `detail`, and `untrusted_certificate` and `failed_check`
 * read it back.
 */
#include <algorithm>
#include <cctype>

#include "velmorant/curl/library.hpp"

#include "velmorant/http/transport.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::http {
namespace {

// tchar of RFC 9110.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view name) {
  // The cast matters: `std::isalnum` is undefined for the negative values a plain char can hold.
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Refusing CR and LF keeps a value from ending its line and starting another header. Tab and bytes
// from 128 up pass.
bool value_ok(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 32 && b != '\t') || b == 127;
  });
}

bool address_ok(const std::string& url) {
  // Spaces and control bytes never reach the parser; everything else must read as an absolute
  // https address with a host.
  if (!std::all_of(url.begin(), url.end(),
                   [](char c) { return static_cast<unsigned char>(c) > 32 && c != 127; }))
    return false;
  CURLU* u = curl::api().url();
  if (u == nullptr) return false;
  // Without flags libcurl guesses no scheme, so "example.com/a" is refused.
  bool ok = curl::api().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  ok = ok && curl::api().url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       curl::api().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && scheme != nullptr &&
       std::string_view(scheme) == "https" && host != nullptr && *host != '\0';
  // Strings from `url_get` belong to the caller and must go back through libcurl's own free.
  curl::api().free(scheme);
  curl::api().free(host);
  curl::api().url_cleanup(u);
  return ok;
}

}  // namespace

std::optional<TransportError> check_request(const HttpRequest& request) {
  // Must come first, since `address_ok` already calls into the library.
  if (auto lib = curl::library(); !lib) return TransportError::failed(lib.error());
  if (!address_ok(request.url)) return TransportError::failed(std::string(kBuilderError));
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !value_ok(value)) return TransportError::failed(std::string(kBuilderError));
  }
  return std::nullopt;
}

Body::Body(std::string bytes)
    : buffer_(std::make_shared<const std::string>(std::move(bytes))), size_(buffer_->size()) {}

Body::Body(std::shared_ptr<const std::string> buffer, std::size_t offset, std::size_t size)
    : buffer_(std::move(buffer)) {
  const std::size_t total = buffer_ ? buffer_->size() : 0;
  // Clamped before the size, so the subtraction below cannot wrap. With 10 bytes, offset 8 and
  // size 5 give 2 bytes; offset 12 gives none. A null buffer counts as empty.
  offset_ = std::min(offset, total);
  size_ = std::min(size, total - offset_);
}

std::string_view method_name(HttpMethod method) {
  // The names are literals and so end in a null byte, which `configure` relies on when it passes
  // `data()` to libcurl.
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
    case HttpMethod::Patch: return "PATCH";
  }
  return "GET";
}

std::string TransportError::text() const {
  switch (kind) {
    case Kind::Unreachable: return "unreachable: " + detail;
    case Kind::TimedOut: return "timed out";
    case Kind::Failed: return "transport failed: " + detail;
  }
  return "transport failed: " + detail;
}

TransportError TransportError::unreachable(std::string detail) { return {Kind::Unreachable, std::move(detail)}; }
TransportError TransportError::untrusted(std::string_view check) {
  return {Kind::Unreachable, std::string(kCertificateError) + ": " + std::string(check)};
}
bool TransportError::untrusted_certificate() const {
  // Rests on the prefix alone, so no other unreachable error's detail may begin with that text.
  return kind == Kind::Unreachable && detail.starts_with(kCertificateError);
}
std::string_view TransportError::failed_check() const {
  if (!untrusted_certificate()) return {};
  std::string_view rest = std::string_view(detail).substr(kCertificateError.size());
  // Strips the separator `untrusted` added. The view points into `detail` and is valid only while
  // that string is unchanged.
  return rest.starts_with(": ") ? rest.substr(2) : rest;
}
TransportError TransportError::timed_out() { return {Kind::TimedOut, {}}; }
TransportError TransportError::failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The first match wins when a name is repeated. An empty value is still returned, unlike a
    // missing header.
    if (ascii_equal_ignoring_case(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace velmorant::http
