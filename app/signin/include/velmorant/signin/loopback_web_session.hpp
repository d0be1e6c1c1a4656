// The web-session port on a desktop: the authorize address opens in the user's browser and the
// provider's redirect comes back to a listener on the loopback interface (RFC 8252 7.3, 8.3).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmorant/signin/ports.hpp"

namespace velmorant::signin {

// What one wait listens to: its listening sockets and the signal that cancels it.
struct LoopbackSignal;

class LoopbackWebSession final : public OAuthWebSession {
 public:
  // Opens an address in the browser; false when it could not.
  using OpenBrowser = std::function<bool(const std::string& url)>;

  // `limit`: how long a wait lasts; `headLimit`: how long the listener reads one request's head
  // (a browser sends it at once) before it answers 408 and takes the next connection.
  explicit LoopbackWebSession(OpenBrowser openBrowser, std::chrono::milliseconds limit = std::chrono::minutes(10),
                              std::chrono::milliseconds headLimit = std::chrono::seconds(5));
  ~LoopbackWebSession() override;

  // Binds port 0 on the redirect's host (127.0.0.1; "localhost" also answers on ::1 when it can)
  // before anything else; the redirect address is the configured one with that port. A wait whose
  // authorize address carries a `state` takes only a request to the redirect's path that carries
  // the same state; any other is answered and ignored.
  std::expected<std::unique_ptr<AuthorizationWait>, SignInError> open(const std::string& redirectUri) override;

  // Ends every wait now open as canceled (from any thread; the shell's Cancel).
  void cancel() override;
  // Opens the authorize address of the newest wait still open again.
  bool openAgain() override;

 private:
  OpenBrowser openBrowser_;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds headLimit_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<LoopbackSignal>> waits_;
};

// The page a request to the listener gets when it does not carry the attempt's state (another
// page or program, or an older attempt's redirect): the wait goes on.
inline constexpr const char* kLoopbackOtherRequestPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmorant</title></head>"
    "<body><p>This isn't the answer to the sign-in Velmorant is waiting for. Finish signing in on the page "
    "Velmorant opened.</p></body></html>";

// The page the browser shows after the redirect when the sign-in gave no answer of its own
// (`AuthorizationWait::setAnswer`, `loopbackPage`); it echoes nothing of the request.
inline constexpr const char* kLoopbackAnswerPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmorant</title></head>"
    "<body><p>Velmorant is finishing your sign-in. You can close this tab and go back to Velmorant.</p></body></html>";

}  // namespace velmorant::signin
