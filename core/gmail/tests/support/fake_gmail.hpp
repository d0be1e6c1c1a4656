// A Gmail service in-process for the provider's tests: the API, upload and batch paths over the
// test HTTPS server on 127.0.0.1, a small mailbox in memory, scripted failures, and a log of
// every request. Answers are made from the mailbox in the shapes of the public API reference.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/gmail/gmail.hpp"
#include "velmorant/testing/https_server.hpp"

namespace velmorant::gmail::testing {

struct FakePart {
  std::string part_id;
  std::string filename;
  std::string mime;
  std::string bytes;
  std::optional<std::string> content_id;
  bool stored_apart = true;  // fetched by attachment id
};

// One part of a message's MIME tree as Gmail's MessagePart resource gives it: its part id ("" for
// the whole message, "0", "1", "0.1" ... below), type, file name (decoded), headers, children, and
// a leaf's decoded bytes.
struct FakeNode {
  std::string part_id;
  std::string mime;
  std::string filename;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;
  bool apart = false;  // the leaf's bytes are fetched by attachment id
  std::vector<FakeNode> children;
};

// The MIME tree of `raw` (a whole message): a part that cannot be read is kept as one leaf of its
// bytes as they stand.
[[nodiscard]] FakeNode parse_mime(std::string_view raw);

struct FakeMessage {
  std::string id;
  std::string thread_id;
  std::vector<std::string> labels;
  std::int64_t date = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // the payload's headers
  std::string body;                                           // the body part's text
  std::string body_type = "text/html";
  bool body_apart = false;  // the body part stored apart
  std::vector<FakePart> parts;
  std::string snippet;
  std::string raw;  // a draft's or a sent message's bytes as the client gave them
  // A draft's or a sent message's parts, read from `raw`; when set, the payload is this tree
  // (`body` and `parts` unused).
  std::optional<FakeNode> payload;
};

struct Scripted {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int stall_ms = 0;         // wait before answering
  bool cut_body = false;    // announce more body than is sent
  // Answers every matching request, as a server whose state has not changed answers a retry the
  // same, until the path is scripted again.
  bool repeat = false;
  // Only requests of this method ("POST"; empty: any).
  std::string method;
  // The request is carried out first and then answered so: the work done, its answer lost (with
  // `cut_body`, the service's own answer is cut off; with `close_before_answer`, the connection
  // closes before any byte of it).
  bool after = false;
  bool close_before_answer = false;
  // This many matching requests go through untouched first.
  int skip = 0;
};

class FakeGmail {
 public:
  // `requests_per_connection`: how many requests one kept-alive connection serves before the
  // server closes it, and `idle_seconds` how long it waits for the next one (cpp-httplib's own
  // defaults are 5 and 5).
  explicit FakeGmail(std::size_t requests_per_connection = 5, int idle_seconds = 5);
  ~FakeGmail();

  [[nodiscard]] std::string root() const { return server_.base_url(); }
  // Settings for a client of this server. Its read timeout is long; `kStallTimeout` is the one
  // for a test of an answer that stalls (`Scripted::stall_ms` above it).
  [[nodiscard]] Settings settings() const;
  static constexpr std::chrono::milliseconds kStallTimeout{1500};
  [[nodiscard]] velmorant::testing::HttpsServer& server() { return server_; }

  void add_message(FakeMessage m);
  void add_label(std::string id, std::string name, std::string type = "user");
  [[nodiscard]] std::optional<FakeMessage> message(const std::string& id) const;
  [[nodiscard]] std::int64_t history_id() const;
  // Records a label change in the history without the message's labels (a re-read follows).
  void record_label_change_without_labels(const std::string& id);
  void delete_message(const std::string& id);
  // The next requests whose path contains `needle` get these answers, in order. Scripting a path
  // again ends a repeating answer for it.
  void script(std::string needle, Scripted answer);
  // Drops every scripted answer not yet given.
  void clear_scripts();
  [[nodiscard]] std::vector<velmorant::testing::LoggedRequest> requests() const { return server_.requests(); }
  // Paths of the inner requests of every batch, in order.
  [[nodiscard]] std::vector<std::string> batch_items() const;
  [[nodiscard]] std::size_t count(std::string_view path_part) const;
  std::map<std::string, std::string> drafts;  // draft id -> message id (guarded by the server's lock)
  // A search that indexes late: a query ("q") finds a message only this long after it was made
  // (0: at once). Listings without a query see every message at once.
  void set_search_delay(std::chrono::milliseconds delay);
  std::string last_raw;                        // the last draft message, decoded
  // Where resumable sessions are placed (scheme, host, port); empty: the server's own root.
  // Google documents session addresses on another of its hosts than the API's
  // (https://developers.google.com/gmail/api/guides/uploads#resumable).
  std::string session_origin;
  // Every message, newest first, and every label (id, name), as they stand now.
  [[nodiscard]] std::vector<FakeMessage> messages() const;
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> labels() const;

  // Set before the first request: the profile's address, and which bearer tokens the service
  // takes (none: any). A request without an accepted token gets 401 as the service answers it.
  std::string address = "me@example.org";
  std::function<bool(const std::string& token)> accepts_token;

  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int stall_ms = 0;
    bool cut_body = false;
    bool close_before_answer = false;
  };
  Answer dispatch(const std::string& method, const std::string& target, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers, bool inner);

 private:
  Answer handle(const std::string& method, const std::string& path, const std::map<std::string, std::string>& query,
                const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers);
  Answer batch(const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers);
  std::string message_json(const FakeMessage& m, const std::string& format) const;
  void add_history(std::string kind, const std::string& id, bool with_labels);
  std::string store_draft(const std::string& draft_id, const std::string& raw);

  velmorant::testing::HttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeMessage> messages_;
  std::vector<std::string> order_;  // newest first, as Gmail lists
  std::vector<std::pair<std::string, std::string>> labels_;
  std::vector<std::string> label_types_;
  std::vector<std::pair<std::int64_t, std::string>> history_;  // (id, record JSON)
  std::int64_t history_id_ = 1000;
  std::vector<std::pair<std::string, Scripted>> scripts_;
  std::vector<std::string> batch_items_;
  std::map<std::string, std::string> sessions_;  // upload session -> draft path and method
  std::map<std::string, std::string> session_data_;
  std::map<std::string, std::string> completed_;  // a finished session's answer
  int next_id_ = 1;
  std::chrono::milliseconds search_delay_{0};
  std::map<std::string, std::chrono::steady_clock::time_point> made_;  // message id -> when made
  // Whether a query finds the message yet.
  [[nodiscard]] bool indexed(const std::string& id) const;
};

// A token port that counts its calls and can be told to fail.
class FakeTokens final : public TokenProvider {
 public:
  Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest request) override;
  std::mutex mutex;
  std::vector<TokenRequest> seen;
  std::optional<AuthError> fail;
};

class FixedClock final : public WallClock {
 public:
  explicit FixedClock(std::int64_t ms) : ms_(ms) {}
  std::int64_t now_ms() const override { return ms_; }

 private:
  std::int64_t ms_;
};

}  // namespace velmorant::gmail::testing
