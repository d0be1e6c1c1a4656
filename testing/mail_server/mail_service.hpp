// The mail service velmorant-test-server runs (main.cpp describes the program, its mailbox file
// and its commands): the identity service and the Gmail or the Graph fake behind it, and the
// answer to each command line. Kept apart from main.cpp so that the server's own tests drive the
// same commands against the same service in their process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmorant::testing {

class MailService {
 public:
  enum class Kind { gmail, microsoft };

  virtual ~MailService() = default;

  // The "ready" object: the addresses to configure, "client_id" and "ca_file".
  [[nodiscard]] virtual nlohmann::json ready() const = 0;
  // The state "state" prints and "dump" writes.
  [[nodiscard]] virtual nlohmann::json state() = 0;
  // The answer to one command line (without its end of line); none for "quit".
  [[nodiscard]] std::optional<std::string> answer(const std::string& line);

 protected:
  // A scripted failure: the next `times` requests `fail` matches.
  struct Failure {
    std::string method;  // "GET", "POST", "PATCH", "PUT" or "DELETE"; empty: any
    std::string needle;
    bool anywhere = false;  // the needle anywhere in the path (Microsoft; Gmail always looks anywhere)
    int status = 0;
    int times = 1;
    int seconds = 0;  // the Retry-After asked for; none when 0
    // `lose` without a status: the connection closed before any byte of the answer instead of
    // in the middle of it.
    bool before_answer = false;
  };
  virtual void fail(const Failure& failure) = 0;
  // The next request `failure` matches is carried out and then answered with its status, or with
  // the connection closed in the middle of the answer when the status is 0 (before any byte of it
  // with `before_answer`); false where the service cannot.
  virtual bool lose(const Failure& failure) = 0;
  virtual void heal() = 0;
  // Requests whose path starts with `needle` are answered `ms` later (0: at once again); false
  // where the service cannot.
  virtual bool pace(const std::string& needle, int ms) = 0;
  // Sends are carried out `ms` after they are accepted (0: at once again); false where the
  // service cannot.
  virtual bool late_send(int ms) = 0;
  // A search finds a message only `ms` after it was made (0: at once again); false where the
  // service cannot.
  virtual bool late_search(int ms) = 0;
  virtual void expire() = 0;
  virtual void revoke() = 0;
  // The registered client stops taking the program's token requests (IdentityService::rotate_client).
  virtual void rotate() = 0;
  // How the token address answers from now on (IdentityService::set_token_answer).
  virtual bool token_answer(const std::string& how) = 0;
};

// Writes `state` to `path` whole (through a file beside it, renamed over it).
[[nodiscard]] bool write_state(const std::string& path, const nlohmann::json& state);

// The service for `box` (the mailbox file's JSON); throws on a mailbox it cannot read.
[[nodiscard]] std::unique_ptr<MailService> make_mail_service(MailService::Kind kind, const nlohmann::json& box);

}  // namespace velmorant::testing
