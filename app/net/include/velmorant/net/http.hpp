// The application's small HTTP layer over libcurl: one request at a time on the calling thread,
// https only, no redirects followed, a whole-request time limit, cancellable from another thread.
// Every HTTP answer is a result whatever its status; only a request without an answer fails.
// Each request goes on a connection opened for it and closed after it, so the transport never
// sends one again by itself: a request whose answer is lost reaches the service at most once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant::net {

struct Response {
  long status = 0;
  std::string body;
  // The answer's Retry-After (RFC 9110 10.2.3), in seconds or as a date, as the wait from now;
  // none when the answer has none, or none that can be read or that is still to come.
  std::optional<std::chrono::seconds> retryAfter = std::nullopt;
};

struct TransportError {
  enum class Kind { cancelled, timedOut, refusedAddress, tooLarge, connection };
  Kind kind = Kind::connection;
  // A description for logs; it never holds the address, a header or a body.
  std::string message;
};

struct Settings {
  // The certificate authorities to trust, as a PEM file; empty means the system's store.
  std::string caFile;
  std::chrono::milliseconds timeout{60'000};
  std::size_t maxBody = 8u << 20;
};

// Cancels one request (or every request it is handed to) from any thread. A request that starts
// after `cancel` fails at once.
class Cancellation {
 public:
  void cancel();
  [[nodiscard]] bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend class RequestScope;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  void* running_ = nullptr;  // the multi handle waiting now, woken by `cancel`
};

using FormFields = std::map<std::string, std::string, std::less<>>;

// Percent-encodes everything but ASCII letters, digits, "-", ".", "_", "~" and the characters of
// `alsoKept`, as UTF-8 bytes in %XX form.
[[nodiscard]] std::string percentEncode(std::string_view text, std::string_view alsoKept = {});
// The fields in ascending order of name, each "name=value" with both percent-encoded, joined by "&".
[[nodiscard]] std::string formEncode(const FormFields& fields);

// POST with a form-encoded body ("Content-Type: application/x-www-form-urlencoded").
[[nodiscard]] std::expected<Response, TransportError> postForm(const std::string& url, const FormFields& fields,
                                                               const Settings& settings,
                                                               Cancellation* cancellation = nullptr);
// GET with "Authorization: Bearer {token}" and no other header of ours.
[[nodiscard]] std::expected<Response, TransportError> getAuthorized(const std::string& url, const std::string& token,
                                                                    const Settings& settings,
                                                                    Cancellation* cancellation = nullptr);

}  // namespace velmorant::net
