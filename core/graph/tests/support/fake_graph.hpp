// A fake Graph service for the provider's tests: a small mailbox behind the REST paths the
// provider uses (folder and message delta feeds with their links, well-known folders, master
// categories, messages and attachments, moves and patches, drafts with reply and forward,
// attachment upload sessions, sending, people and message search, and "/$batch"). Every request
// is logged; scripted answers can stand in for the next request of a path. Thread-safe.
//
// The JSON it writes follows the public API documentation of the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/graph/transport.hpp"
#include "velmorant/testing/provider_contract.hpp"

namespace velmorant::graph::testing {

struct LoggedRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  Headers headers;
  std::string body;
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct FakeAttachment {
  std::string id;
  std::string name;
  std::string content_type;
  std::string bytes;
  std::optional<std::string> content_id;
  bool is_inline = false;
  std::optional<std::uint64_t> listed_size;  // the size the listing reports (default: the bytes)
};

// Which requests a scripted answer stands in for: those whose path after the root (query
// included) starts with `needle`, or holds it anywhere when `anywhere`; of `method` only, when given.
struct RequestMatch {
  std::string needle;
  std::optional<HttpMethod> method;
  bool anywhere = false;

  [[nodiscard]] bool matches(HttpMethod m, std::string_view path) const {
    if (method && *method != m) return false;
    return anywhere ? path.find(needle) != std::string_view::npos : path.starts_with(needle);
  }
};

struct FakeMessage {
  std::string id;
  std::string folder;
  RemoteMessage header;
  std::string html;
  MessageHeaders headers;
  std::vector<FakeAttachment> attachments;
  // Single-value extended properties: (property id, value).
  std::vector<std::pair<std::string, std::string>> properties;
  std::uint64_t seq = 0;
};

class FakeGraph {
 public:
  // `root` is the service root the provider is given ("https://127.0.0.1:PORT/v1.0"); upload
  // sessions point at `upload_base` ("https://127.0.0.1:PORT/upload").
  FakeGraph(std::string root, std::string upload_base);

  void load(const contract::SmallMailbox& box);
  void add_category(std::string name, std::string color);
  void add_person(std::string name, std::string mail);
  void set_has_archive(bool has) { has_archive_ = has; }
  // While set, every call on the mailbox answers 404 MailboxNotEnabledForRESTAPI.
  void set_unreachable(bool unreachable) {
    std::lock_guard lock(mutex_);
    unreachable_ = unreachable;
  }
  // Where upload sessions are placed from now on ("https://HOST:PORT/upload").
  void set_upload_base(std::string base) {
    std::lock_guard lock(mutex_);
    upload_base_ = std::move(base);
  }
  // Sends carried out late: a send is accepted (202) at once, its draft stays in Drafts unchanged
  // and goes to Sent Items only `delay` after (0: at once again).
  void set_send_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    send_delay_ = delay;
  }
  // The largest request body taken; a larger one is answered 413.
  static constexpr std::size_t kRequestLimit = 4'000'000;
  // The most messages one page of a message feed holds, whatever the client asks for (0: as
  // asked), as the service may send fewer than asked.
  void set_page_limit(int limit);
  // The next links of full walks (a folder's messages without a date filter) under `root` in place
  // of the service's own (empty: the service's). Graph hands the client the whole address of the
  // next page and the client follows it as given
  // (https://learn.microsoft.com/en-us/graph/paging); this is the answer of a front end that
  // rewrote it to an address outside the service.
  void set_full_walk_link_root(std::string root) {
    std::lock_guard lock(mutex_);
    full_walk_link_root_ = std::move(root);
  }
  // What GET /me answers: the mailbox's address (`mail`, empty for none) and the login name
  // (`userPrincipalName`).
  void set_user(std::string mail, std::string principal_name);

  // Answers one request (any address; those outside the root and the upload base get 404).
  HttpResponse handle(const HttpRequest& request);

  // The next request whose path (after the root, query included) starts with `prefix` gets this
  // answer instead; several for one prefix are used in order. `method`: the request's method,
  // none for any.
  void script(std::string prefix, HttpResponse response, std::optional<HttpMethod> method = HttpMethod::Get);
  // The next request `match` matches gets this answer instead.
  void script(RequestMatch match, HttpResponse response);
  // The next request `match` matches is carried out as usual and then answered with this instead:
  // the answer lost after the work was done.
  void script_after(RequestMatch match, HttpResponse response);
  // Drops every scripted answer not yet given (direct and batch items).
  void clear_scripts();
  // An answer per call of a batch sub-request path of any method (used inside "/$batch" only).
  void script_batch_item(std::string prefix, int status, std::string body, Headers headers = {});
  // The same for the next call inside a batch that `match` matches.
  void script_batch_item(RequestMatch match, int status, std::string body, Headers headers = {});
  // Rewrites every "/$batch" answer before it goes out (reorder, drop, repeat items).
  void set_batch_filter(std::function<void(std::string& json)> filter);

  std::vector<LoggedRequest> log() const;
  void clear_log();
  std::size_t count(std::string_view path_prefix, std::optional<HttpMethod> method = std::nullopt) const;

  // Direct access for checks.
  std::optional<FakeMessage> message(const std::string& id) const;
  // Every message, in the order it was made.
  std::vector<FakeMessage> messages() const;
  std::vector<FakeAttachment> attachments_of(const std::string& id) const;
  // The ids of the messages some answer has described so far (feed pages, reads, changes).
  std::set<std::string> served() const;
  void add_attachment(const std::string& message_id, FakeAttachment a);
  std::string root() const { return root_; }

 private:
  struct Scripted {
    RequestMatch match;
    HttpResponse response;
  };
  struct BatchItem {
    RequestMatch match;
    int status;
    std::string body;
    Headers headers;
  };
  struct Folder {
    std::string id;
    std::string name;
    std::optional<std::string> parent;
    std::string well_known;
  };
  struct Removal {
    std::string folder;
    std::string id;
    std::uint64_t seq;
  };
  struct Category {
    std::string id;
    std::string name;
    std::string color;
  };
  struct Upload {
    std::string message;
    std::string name;
    std::string content_type;
    std::uint64_t size = 0;
    std::string received;
  };

  HttpResponse route(HttpMethod method, const std::string& path, const std::string& body, const Headers& headers);
  HttpResponse batch(const std::string& body);
  std::string message_json(const FakeMessage& m, bool with_body) const;
  void touch(FakeMessage& m);
  // The draft leaves Drafts and its copy is saved in Sent Items.
  void carry_out_send(const FakeMessage& draft);
  // Carries out the late sends that are due.
  void complete_late_sends() const;
  void move(FakeMessage& m, const std::string& folder);
  std::string next_id(std::string_view prefix);
  // A new draft's internetMessageId.
  std::string new_message_id(std::string_view message) const;

  std::string root_;
  std::string upload_base_;
  mutable std::mutex mutex_;
  std::vector<Folder> folders_;
  std::map<std::string, FakeMessage> messages_;
  std::vector<std::string> order_;  // message ids in insertion order
  std::vector<Removal> removals_;
  std::vector<Category> categories_;
  std::vector<std::pair<std::string, std::string>> people_;
  std::string user_mail_ = "me@example.org";
  std::string user_principal_name_ = "me@example.org";
  std::map<std::string, Upload> uploads_;
  std::deque<Scripted> scripted_;
  std::deque<Scripted> after_;
  std::deque<BatchItem> batch_items_;
  mutable std::set<std::string> served_;
  std::function<void(std::string&)> batch_filter_;
  std::vector<LoggedRequest> log_;
  std::uint64_t seq_ = 1;
  std::uint64_t ids_ = 1;
  std::int64_t now_ms_ = 0;
  bool has_archive_ = true;
  bool unreachable_ = false;
  int page_limit_ = 0;
  std::chrono::milliseconds send_delay_{0};
  // Accepted sends not carried out yet: the draft as sent, and when the send happens.
  mutable std::vector<std::pair<FakeMessage, std::chrono::steady_clock::time_point>> late_sends_;
  std::string full_walk_link_root_;
};

// A transport that hands every request to a fake in the same process (no sockets).
class InProcessTransport final : public Transport {
 public:
  explicit InProcessTransport(std::shared_ptr<FakeGraph> graph) : graph_(std::move(graph)) {}
  Awaitable<TransportResult> send(HttpRequest request) override;
  // Transport failures for the next requests, in order.
  void fail_next(TransportError error);
  // Answers past these sizes fail as the network transport's do ("response body too large"):
  // `max_download` for a request marked as a download, `max_body` for the others.
  void set_answer_caps(std::uint64_t max_body, std::uint64_t max_download);

 private:
  std::shared_ptr<FakeGraph> graph_;
  std::mutex mutex_;
  std::deque<TransportError> failures_;
  std::uint64_t max_body_ = UINT64_MAX;
  std::uint64_t max_download_ = UINT64_MAX;
};

}  // namespace velmorant::graph::testing
