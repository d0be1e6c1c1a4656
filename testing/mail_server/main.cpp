// velmorant-test-server: a Google- or Microsoft-speaking mail service on 127.0.0.1 for
// end-to-end tests and benchmarks of the real program. Two HTTPS servers under a certificate
// authority made for the run: the identity service (identity_service.hpp) and the mail API,
// every API call checked for a bearer token the identity service issued.
//
//   velmorant-test-server --gmail MAILBOX.json [--out STATE.json]
//   velmorant-test-server --microsoft MAILBOX.json [--out STATE.json]
//
// --gmail serves the Gmail API (profile, labels, listing, history, messages, attachments, label
// changes, drafts, sending, batches); --microsoft the part of Graph the program uses (folder and
// message delta feeds, well-known folders, categories, messages and attachments, moves and
// patches, drafts and sending, "$batch").
//
// MAILBOX.json:
//   {"address": "me@example.org",
//    "labels": [{"id": "Label_1", "name": "Projects"}],
//    "messages": [{"id": "m1", "threadId": "t1", "labels": ["INBOX", "UNREAD"], "date": 1700000000000,
//                  "from": "Ann <ann@example.org>", "to": "me@example.org", "subject": "Hello",
//                  "html": "<p>Hi</p>", "snippet": "Hi"}],
//    "generate": {"count": 2000, "date": 1700000000000}}
// "generate" adds that many small inbox messages, one thread each, a minute apart. For Microsoft
// a label is a category (by name), a message is in the Inbox when its labels hold "INBOX" and in
// the Archive otherwise, unread with "UNREAD", flagged with "STARRED".
//
// On start it prints one line, "ready " and a JSON object: the addresses to configure
// (Gmail: "authorize_address", "token_address", "api_address"; Microsoft: "login_address",
// "graph_address"), "client_id" and "ca_file". Then it reads commands, one a line, from its
// standard input and answers each with one line:
//   state              "state " and the state as JSON on one line
//   dump FILE          writes the state to FILE, answers "dumped"
//   fail NEEDLE STATUS [TIMES [SECONDS]]
//                      the next TIMES (1) API requests whose address holds NEEDLE (Gmail) or
//                      whose path after the service root starts with NEEDLE (Microsoft; any
//                      method, and as many calls inside "$batch" requests besides) get STATUS
//                      with an error body and "Retry-After: SECONDS" (without SECONDS: 1 on a
//                      429, none otherwise); answers "scripted"
//   heal               drops every scripted failure not yet given; answers "healed"
//   expire             every access token issued stops working; answers "expired"
//   revoke             every access and refresh token stops working; answers "revoked"
//   quit               (or the end of the input) writes the state to --out when given, and ends
// The state: {"messages": [...], "labels": [{"id", "name"}], "requests": ["GET /path?query", ...]
// (for Microsoft the path after the service root), "exchanges": N, "refreshes": N, "revoked":
// [...]}. A Gmail message: {"id", "threadId", "labels", "subject", "raw" (base64, drafts and sent
// messages)}, and "batched" lists the calls inside batches. A Microsoft message: {"id", "folder",
// "subject", "flagged", "read", "categories", "to": [addresses], "html", "draft", "attachments":
// [{"name", "contentType", "bytes" (base64)}]}.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "identity_service.hpp"
#include "support/fake_gmail.hpp"
#include "support/loopback_graph.hpp"
#include "velmorant/sanitize/base64.hpp"

namespace {

using nlohmann::json;
using velmorant::testing::IdentityService;

std::string rfc2822(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return text;
}

std::string b64(const std::string& bytes) {
  return velmorant::base64::encode(bytes, velmorant::base64::Alphabet::standard, true);
}

// One message of the file, "generate" expanded, oldest first.
std::vector<json> messages_of(const json& box) {
  std::vector<json> all;
  for (const auto& m : box.value("messages", json::array())) all.push_back(m);
  if (box.contains("generate")) {
    const auto& g = box.at("generate");
    const int count = g.value("count", 0);
    const std::int64_t first = g.value("date", std::int64_t{1700000000000});
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i + 1);
      all.push_back(json{{"id", "g" + n},
                         {"threadId", "gt" + n},
                         {"labels", {"INBOX"}},
                         {"date", first + std::int64_t{60000} * i},
                         {"from", "Sender " + n + " <sender" + n + "@example.org>"},
                         {"subject", "Generated message " + n},
                         {"html", "<p>Body of generated message " + n + ".</p>"}});
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const json& a, const json& b) {
    return a.value("date", std::int64_t{0}) < b.value("date", std::int64_t{0});
  });
  return all;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// What both services do for the command loop.
class Service {
 public:
  virtual ~Service() = default;
  [[nodiscard]] virtual json ready() const = 0;
  [[nodiscard]] virtual json state() = 0;
  virtual void fail(const std::string& needle, int status, int times, int seconds) = 0;
  virtual void heal() = 0;
  IdentityService* identity = nullptr;

 protected:
  void add_identity_state(json& out) const {
    out["exchanges"] = identity->exchanges();
    out["refreshes"] = identity->refreshes();
    out["revoked"] = identity->revoked();
  }
};

// --- Gmail ------------------------------------------------------------------------------------

class GmailService final : public Service {
 public:
  static constexpr const char* kClientId = "velmorant-test.apps.example";
  static constexpr const char* kScope = "https://www.googleapis.com/auth/gmail.modify";

  explicit GmailService(const json& box) : google_(IdentityService::Flavour::google, kClientId, kScope) {
    identity = &google_;
    gmail_.address = box.value("address", std::string("me@example.org"));
    for (const auto& l : box.value("labels", json::array()))
      gmail_.add_label(l.at("id").get<std::string>(), l.at("name").get<std::string>());
    for (const auto& m : messages_of(box)) gmail_.add_message(message_of(m));
    gmail_.accepts_token = [this](const std::string& token) { return google_.accepts(token); };
  }

  json ready() const override {
    return json{{"authorize_address", google_.base()},
                {"token_address", google_.base()},
                {"api_address", gmail_.root()},
                {"client_id", kClientId},
                {"ca_file", google_.ca_file()}};
  }

  json state() override {
    json out;
    out["messages"] = json::array();
    for (const auto& m : gmail_.messages()) {
      std::string subject;
      for (const auto& [name, value] : m.headers)
        if (name == "Subject") subject = value;
      json item{{"id", m.id}, {"threadId", m.thread_id}, {"labels", m.labels}, {"subject", subject}};
      if (!m.raw.empty()) item["raw"] = b64(m.raw);
      out["messages"].push_back(std::move(item));
    }
    out["labels"] = json::array();
    for (const auto& [id, name] : gmail_.labels()) out["labels"].push_back(json{{"id", id}, {"name", name}});
    out["requests"] = json::array();
    for (const auto& r : gmail_.requests()) out["requests"].push_back(r.method + " " + r.target);
    out["batched"] = gmail_.batch_items();
    add_identity_state(out);
    return out;
  }

  void fail(const std::string& needle, int status, int times, int seconds) override {
    velmorant::gmail::testing::Scripted answer;
    answer.status = status;
    answer.body = json{{"error", {{"code", status}, {"message", "Scripted failure"}}}}.dump();
    if (seconds > 0) answer.headers = {{"Retry-After", std::to_string(seconds)}};
    for (int i = 0; i < times; ++i) gmail_.script(needle, answer);
  }

  void heal() override { gmail_.clear_scripts(); }

 private:
  static velmorant::gmail::testing::FakeMessage message_of(const json& m) {
    velmorant::gmail::testing::FakeMessage out;
    out.id = m.at("id").get<std::string>();
    out.thread_id = m.value("threadId", out.id);
    out.labels = m.value("labels", std::vector<std::string>{"INBOX"});
    out.date = m.value("date", std::int64_t{1700000000000});
    const std::string subject = m.value("subject", std::string());
    out.headers = {{"From", m.value("from", std::string("Sender <sender@example.org>"))},
                   {"To", m.value("to", std::string("me@example.org"))},
                   {"Subject", subject},
                   {"Date", rfc2822(out.date)},
                   {"Message-ID", "<" + out.id + "@mail.example.org>"}};
    out.body = m.value("html", "<p>" + subject + "</p>");
    out.body_type = "text/html";
    out.snippet = m.value("snippet", subject);
    return out;
  }

  IdentityService google_;
  velmorant::gmail::testing::FakeGmail gmail_;
};

// --- Microsoft --------------------------------------------------------------------------------

velmorant::MailAddress address_of(const std::string& text) {
  const auto open = text.find('<');
  if (open == std::string::npos) return {text, std::nullopt};
  std::string name = text.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return {text.substr(open + 1, text.find('>', open) - open - 1), name};
}

class GraphService final : public Service {
 public:
  static constexpr const char* kClientId = "5c0a1f2e-7d3b-4c8e-9a61-e2e0e2e0e2e0";
  static constexpr const char* kScope = "Mail.ReadWrite";

  explicit GraphService(const json& box) : microsoft_(IdentityService::Flavour::microsoft, kClientId, kScope) {
    identity = &microsoft_;
    using velmorant::ContainerRole;
    velmorant::contract::SmallMailbox mailbox;
    mailbox.now_ms = 1700000000000;
    mailbox.folders = {{"inbox", "Inbox", std::nullopt, ContainerRole::inbox},
                       {"archive", "Archive", std::nullopt, ContainerRole::archive},
                       {"sentitems", "Sent Items", std::nullopt, ContainerRole::sent},
                       {"drafts", "Drafts", std::nullopt, ContainerRole::drafts},
                       {"deleteditems", "Deleted Items", std::nullopt, ContainerRole::trash},
                       {"junkemail", "Junk Email", std::nullopt, ContainerRole::junk}};
    for (const auto& l : box.value("labels", json::array()))
      mailbox.labels.push_back({l.at("id").get<std::string>(), l.at("name").get<std::string>()});
    const velmorant::MailAddress me{box.value("address", std::string("me@example.org")), std::nullopt};
    for (const auto& m : messages_of(box)) {
      velmorant::contract::MailboxMessage out;
      const auto labels = m.value("labels", std::vector<std::string>{"INBOX"});
      out.header.remote_id = m.at("id").get<std::string>();
      out.header.containers = {has(labels, "INBOX") ? "inbox" : "archive"};
      out.header.message_id = "<" + out.header.remote_id + "@mail.example.org>";
      out.header.sender = address_of(m.value("from", std::string("Sender <sender@example.org>")));
      out.header.recipients = {me};
      out.header.subject = m.value("subject", std::string());
      out.header.snippet = m.value("snippet", out.header.subject);
      out.header.date = m.value("date", std::int64_t{1700000000000});
      out.header.read = !has(labels, "UNREAD");
      out.header.flag_state = has(labels, "STARRED") ? velmorant::kFlagFlagged : velmorant::kFlagNone;
      out.html = m.value("html", "<p>" + out.header.subject + "</p>");
      out.headers.to = {me};
      mailbox.messages.push_back(std::move(out));
    }
    // The newest last, as the service's feeds deliver them.
    net_.graph()->load(mailbox);
    net_.accepts_token = [this](const std::string& token) { return microsoft_.accepts(token); };
  }

  json ready() const override {
    return json{{"login_address", microsoft_.base()},
                {"graph_address", const_cast<velmorant::graph::testing::LoopbackGraph&>(net_).server().base_url()},
                {"client_id", kClientId},
                {"ca_file", microsoft_.ca_file()}};
  }

  json state() override {
    json out;
    out["messages"] = json::array();
    for (const auto& m : net_.graph()->messages()) {
      json to = json::array();
      for (const auto& a : m.headers.to) to.push_back(a.email);
      json attachments = json::array();
      for (const auto& a : net_.graph()->attachments_of(m.id))
        attachments.push_back(json{{"name", a.name}, {"contentType", a.content_type}, {"bytes", b64(a.bytes)}});
      out["messages"].push_back(json{{"id", m.id},
                                     {"folder", m.folder},
                                     {"subject", m.header.subject},
                                     {"flagged", m.header.flag_state == velmorant::kFlagFlagged},
                                     {"read", m.header.read},
                                     {"categories", m.header.labels},
                                     {"to", to},
                                     {"html", m.html},
                                     {"draft", m.header.draft},
                                     {"attachments", attachments}});
    }
    out["labels"] = json::array();
    out["requests"] = json::array();
    const std::string root = net_.root();
    for (const auto& r : net_.graph()->log()) {
      std::string path = r.url.starts_with(root) ? r.url.substr(root.size()) : r.url;
      out["requests"].push_back(std::string(method_name(r.method)) + " " + path);
    }
    add_identity_state(out);
    return out;
  }

  void fail(const std::string& needle, int status, int times, int seconds) override {
    velmorant::graph::HttpResponse answer;
    answer.status = status;
    answer.body = json{{"error", {{"code", status == 429 ? "TooManyRequests" : "ServiceUnavailable"},
                                  {"message", "Scripted failure"}}}}
                      .dump();
    answer.headers = {{"content-type", "application/json"}};
    velmorant::graph::Headers wait;
    if (seconds > 0) wait.emplace_back("Retry-After", std::to_string(seconds));
    answer.headers.insert(answer.headers.end(), wait.begin(), wait.end());
    for (int i = 0; i < times; ++i) {
      net_.graph()->script(needle, answer, std::nullopt);
      net_.graph()->script_batch_item(needle, status, answer.body, wait);
    }
  }

  void heal() override { net_.graph()->clear_scripts(); }

 private:
  static const char* method_name(velmorant::graph::HttpMethod method) {
    using velmorant::graph::HttpMethod;
    switch (method) {
      case HttpMethod::Get: return "GET";
      case HttpMethod::Post: return "POST";
      case HttpMethod::Patch: return "PATCH";
      case HttpMethod::Put: return "PUT";
      case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
  }

  IdentityService microsoft_;
  velmorant::graph::testing::LoopbackGraph net_;
};

bool write_file(const std::string& path, const json& value) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << value.dump(2) << '\n';
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int usage() {
  std::cerr << "usage: velmorant-test-server (--gmail | --microsoft) MAILBOX.json [--out STATE.json]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  std::string mailbox;
  std::string out_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--gmail" || a == "--microsoft") && i + 1 < argc && mode.empty()) {
      mode = a;
      mailbox = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out_file = argv[++i];
    } else {
      return usage();
    }
  }
  if (mailbox.empty()) return usage();

  std::unique_ptr<Service> service;
  try {
    std::ifstream in(mailbox);
    if (!in) {
      std::cerr << "velmorant-test-server: cannot read " << mailbox << "\n";
      return 1;
    }
    const json box = json::parse(in);
    if (mode == "--gmail") service = std::make_unique<GmailService>(box);
    else service = std::make_unique<GraphService>(box);
  } catch (const std::exception& e) {
    std::cerr << "velmorant-test-server: " << mailbox << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << "ready " << service->ready().dump() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "state") {
      std::cout << "state " << service->state().dump() << std::endl;
    } else if (command == "dump") {
      std::string path;
      words >> path;
      std::cout << (write_file(path, service->state()) ? "dumped" : "failed") << std::endl;
    } else if (command == "fail") {
      std::string needle;
      int status = 0;
      int times = 1;
      int seconds = -1;
      words >> needle >> status;
      if (!(words >> times)) times = 1;
      if (!(words >> seconds)) seconds = status == 429 ? 1 : 0;
      service->fail(needle, status, times, seconds);
      std::cout << "scripted" << std::endl;
    } else if (command == "heal") {
      service->heal();
      std::cout << "healed" << std::endl;
    } else if (command == "expire") {
      service->identity->expire_access_tokens();
      std::cout << "expired" << std::endl;
    } else if (command == "revoke") {
      service->identity->revoke_everything();
      std::cout << "revoked" << std::endl;
    } else if (command == "quit") {
      break;
    } else if (!command.empty()) {
      std::cout << "unknown command" << std::endl;
    }
  }
  if (!out_file.empty() && !write_file(out_file, service->state())) {
    std::cerr << "velmorant-test-server: cannot write " << out_file << "\n";
    return 1;
  }
  return 0;
}
