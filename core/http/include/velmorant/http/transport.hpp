// The one road from a provider to the network: an exchange takes a request built completely by its
// caller and ends with the whole answer (status, headers, body) or a `TransportError`. It knows
// nothing of any service: it adds no authorisation, reads no status and retries nothing.
//
// One transport per provider owns one connection pool (HTTP/2 by ALPN with multiplexing, HTTP/1.1
// otherwise, idle connections closed after 90 s). One network thread, shared by every transport in
// the process, drives the pools and completes each caller on the executor it awaited from. A caller
// whose coroutine is destroyed while its exchange runs takes the exchange with it: the request is
// abandoned and its connection slot given back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <utility>  // Asio 1.74's awaitable uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

namespace velmorant::http {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Delete, Patch };

[[nodiscard]] std::string_view method_name(HttpMethod method);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request body. Its bytes are held shared, so a body may be a slice of a larger buffer its
// caller keeps: the chunks of an upload are views of the one file buffer, never copies of it.
class Body {
 public:
  Body() = default;
  Body(std::string bytes);  // NOLINT(google-explicit-constructor): a text is a body
  Body(const char* bytes) : Body(std::string(bytes)) {}  // NOLINT(google-explicit-constructor)
  // `size` bytes of `buffer` from `offset`, both clamped to the buffer.
  Body(std::shared_ptr<const std::string> buffer, std::size_t offset, std::size_t size);
  static Body of(std::string bytes) { return Body(std::move(bytes)); }

  [[nodiscard]] const char* data() const { return view().data(); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::string_view view() const {
    return buffer_ ? std::string_view(*buffer_).substr(offset_, size_) : std::string_view();
  }
  friend bool operator==(const Body& a, const Body& b) { return a.view() == b.view(); }

 private:
  std::shared_ptr<const std::string> buffer_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

// Takes the body of a successful (2xx) answer as it arrives, instead of `HttpResponse::body`, so
// that a file's content is never held whole. Called on the network thread, in order, while the
// caller waits; every other answer's body is gathered as usual.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // A successful answer's body begins (before its first byte, or at its end when it has none):
  // whatever an earlier attempt wrote is to be dropped.
  [[nodiscard]] virtual bool begin() = 0;
  // The next bytes. False ends the exchange as "error writing response body".
  [[nodiscard]] virtual bool write(std::string_view bytes) = 0;
};

struct HttpRequest {
  std::string url;
  // Every request header in the order given; a name may occur more than once.
  HeaderList headers;
  std::optional<Body> body;
  HttpMethod method = HttpMethod::Get;
  // Redirects (301, 302, 303, 307, 308 with a location) are followed only when asked for, and
  // never for a request that sends a body: a 307 or 308 would send that body on to wherever the
  // server names. A redirect not followed fails the exchange with "redirect not followed".
  bool follow_redirects = false;
  // The answer is a file's content (an attachment): it may grow to `max_download_bytes` instead
  // of `max_body_bytes`.
  bool download = false;
  // Where a successful answer's body goes instead of `HttpResponse::body`; the size cap and the
  // low-speed check apply as to a gathered body.
  std::shared_ptr<BodySink> sink;
  // The request must reach the service at most once (it creates or sends something): the
  // transport never sends it again by itself. libcurl sends a request again, on a new
  // connection, when a reused connection closes before any byte of the answer, although the
  // service may have carried the request out; so this one goes on a connection of its own,
  // opened for it and closed after it, over HTTP/1.1, where no other exchange can share it. A
  // lost answer then fails the exchange, and the caller finds out what happened.
  bool once = false;
};

struct HttpResponse {
  // Names in lower case; for each name in order of first appearance, one pair per value in arrival
  // order. Values holding a byte outside printable ASCII and tab are left out.
  HeaderList headers;
  std::string body;
  std::uint16_t status = 0;

  // The first value of the named header (ASCII case ignored), if any.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct TransportError {
  enum class Kind : std::uint8_t { Unreachable, TimedOut, Failed };
  Kind kind = Kind::Failed;
  // One of the fixed descriptions below; never the request's address. `kCertificateError` is
  // followed by which check failed, as libcurl and the TLS library say it.
  std::string detail;

  // "unreachable: …", "timed out" or "transport failed: …".
  [[nodiscard]] std::string text() const;

  [[nodiscard]] static TransportError unreachable(std::string detail);
  // The server's certificate could not be verified: unreachable with `kCertificateError`, ": "
  // and `check` (the libcurl code, the verify result and its text).
  [[nodiscard]] static TransportError untrusted(std::string_view check);
  [[nodiscard]] bool untrusted_certificate() const;
  // After `untrusted`: the check that failed.
  [[nodiscard]] std::string_view failed_check() const;
  [[nodiscard]] static TransportError timed_out();
  [[nodiscard]] static TransportError failed(std::string detail);
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// The descriptions a failure carries.
inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kSendError = "error sending request";
inline constexpr std::string_view kRedirectError = "error following redirect";
inline constexpr std::string_view kBodyError = "error decoding response body";
inline constexpr std::string_view kRedirectRefusedError = "redirect not followed";
inline constexpr std::string_view kTooLargeError = "response body too large";
inline constexpr std::string_view kSinkError = "error writing response body";
inline constexpr std::string_view kCertificateError = "server certificate not verified";

using TransportResult = std::expected<HttpResponse, TransportError>;

struct TransportSettings {
  std::string user_agent = "Velmorant/0.1.0";
  std::chrono::milliseconds connect_timeout{15'000};
  // An exchange fails as timed out when no byte moves for this long (head or body).
  std::chrono::milliseconds read_timeout{60'000};
  std::chrono::seconds idle_close{90};
  std::chrono::seconds keepalive_idle{15};
  std::chrono::seconds keepalive_interval{15};
  int keepalive_probes = 3;
  int max_redirects = 10;
  // An answer's body past this size fails as "response body too large" instead of exhausting
  // memory; `max_download_bytes` is the cap of a request marked as a download.
  std::uint64_t max_body_bytes = std::uint64_t{64} << 20;
  std::uint64_t max_download_bytes = std::uint64_t{256} << 20;
  // An exchange that moves fewer than `low_speed_bytes` bytes a second for `low_speed_window`
  // fails as timed out: a server trickling its answer cannot hold a caller for ever. A window of
  // zero turns the check off; the window counts whole seconds.
  std::uint32_t low_speed_bytes = 10;
  std::chrono::seconds low_speed_window{120};
  // A PEM file of trusted certificate authorities; empty: the system's store.
  std::string ca_file;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Any number of exchanges may run at once on one transport. Every status code is a completed
  // exchange.
  [[nodiscard]] virtual boost::asio::awaitable<TransportResult> send(HttpRequest request) = 0;
};

// The libcurl transport; fails (`Failed`, "builder error") when the HTTP client cannot be built,
// and `Failed` with the loader's reason when libcurl cannot be loaded (it is loaded here, on the
// first call, not at start).
[[nodiscard]] std::expected<std::shared_ptr<Transport>, TransportError> make_transport(
    TransportSettings settings = {});

// Checks applied before anything is sent; each failure is `Failed` "builder error" (or the
// loader's reason when libcurl cannot be loaded).
// The address must parse as an absolute https address with a host; header names must be HTTP
// tokens and values may hold no control byte but tab.
[[nodiscard]] std::optional<TransportError> check_request(const HttpRequest& request);

}  // namespace velmorant::http
