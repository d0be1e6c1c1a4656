#include "mail_service.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "identity_service.hpp"
#include "support/fake_gmail.hpp"
#include "support/loopback_graph.hpp"
#include "velmorant/sanitize/base64.hpp"

namespace velmorant::testing {
namespace {

using nlohmann::json;

void add_identity_state(json& out, const IdentityService& identity) {
  out["exchanges"] = identity.exchanges();
  out["refreshes"] = identity.refreshes();
  out["revoked"] = identity.revoked();
}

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

// --- Gmail ------------------------------------------------------------------------------------

class GmailService final : public MailService {
 public:
  static constexpr const char* kClientId = "velmorant-test.apps.example";
  static constexpr const char* kScope = "https://www.googleapis.com/auth/gmail.modify";

  // Google's front ends serve many requests on one connection; a connection closed every few
  // requests would have the program set up TLS again and again against this one.
  static constexpr std::size_t kRequestsPerConnection = 100000;

  explicit GmailService(const json& box)
      : google_(IdentityService::Flavour::google, kClientId, kScope, identity_options(box),
                box.value("address", std::string("me@example.org"))),
        gmail_(kRequestsPerConnection) {
    gmail_.address = box.value("address", std::string("me@example.org"));
    // A project without the Gmail API, or an account without Gmail: the profile is refused.
    if (const auto& api = google_.options().gmail_api; !api.empty()) {
      const auto [status, body] = gmail_profile_refusal(api);
      velmorant::gmail::testing::Scripted refused;
      refused.status = status;
      refused.body = body;
      refused.repeat = true;
      gmail_.script("/profile", refused);
    }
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
                {"client_secret", google_.options().client_secret},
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
    // A message is handed out when it is read by its id, alone or inside a batch.
    std::set<std::string> served;
    const auto read = [&](const std::string& request) {
      static const std::string kRead = "GET /gmail/v1/users/me/messages/";
      if (!request.starts_with(kRead)) return;
      const std::string id = request.substr(kRead.size(), request.find_first_of("/?", kRead.size()) - kRead.size());
      if (!id.empty()) served.insert(id);
    };
    for (const auto& r : out["requests"]) read(r.get<std::string>());
    for (const auto& r : out["batched"]) read(r.get<std::string>());
    out["served"] = served;
    add_identity_state(out, google_);
    return out;
  }

 protected:
  void fail(const Failure& f) override {
    velmorant::gmail::testing::Scripted answer;
    answer.status = f.status;
    answer.body = json{{"error", {{"code", f.status}, {"message", "Scripted failure"}}}}.dump();
    if (f.seconds > 0) answer.headers = {{"Retry-After", std::to_string(f.seconds)}};
    answer.method = f.method;
    for (int i = 0; i < f.times; ++i) gmail_.script(f.needle, answer);
  }

  bool lose(const Failure&) override { return false; }
  void heal() override { gmail_.clear_scripts(); }
  // Google's own quota paces the program against Gmail; this service answers at once.
  bool pace(const std::string&, int) override { return false; }
  void expire() override { google_.expire_access_tokens(); }
  void revoke() override { google_.revoke_everything(); }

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

class GraphService final : public MailService {
 public:
  static constexpr const char* kClientId = "5c0a1f2e-7d3b-4c8e-9a61-e2e0e2e0e2e0";
  static constexpr const char* kScope = "Mail.ReadWrite";

  explicit GraphService(const json& box)
      : microsoft_(IdentityService::Flavour::microsoft, kClientId, kScope, identity_options(box),
                   box.value("address", std::string("me@example.org"))) {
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
    if (box.contains("page_size")) net_.graph()->set_page_limit(box.at("page_size").get<int>());
    // Graph's /me: the mailbox's address and the login name the ID token carries.
    const auto& login = microsoft_.options().login_name;
    net_.graph()->set_user(me.email, login.empty() ? me.email : login);
    net_.accepts_token = [this](const std::string& token) { return microsoft_.accepts(token); };
  }

  json ready() const override {
    return json{{"login_address", microsoft_.base()},
                {"graph_address", const_cast<velmorant::graph::testing::LoopbackGraph&>(net_).server().base_url()},
                {"client_id", kClientId},
                {"tenant", kTestTenantId},
                {"tenant_domain", kTestTenantDomain},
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
    out["served"] = net_.graph()->served();
    add_identity_state(out, microsoft_);
    return out;
  }

 protected:
  void fail(const Failure& f) override {
    velmorant::graph::HttpResponse answer;
    answer.status = f.status;
    answer.body = json{{"error", {{"code", f.status == 429 ? "TooManyRequests" : "ServiceUnavailable"},
                                  {"message", "Scripted failure"}}}}
                      .dump();
    answer.headers = {{"content-type", "application/json"}};
    velmorant::graph::Headers wait;
    if (f.seconds > 0) wait.emplace_back("Retry-After", std::to_string(f.seconds));
    answer.headers.insert(answer.headers.end(), wait.begin(), wait.end());
    const velmorant::graph::testing::RequestMatch match{f.needle, method_of(f.method), f.anywhere};
    for (int i = 0; i < f.times; ++i) {
      net_.graph()->script(match, answer);
      net_.graph()->script_batch_item(match, f.status, answer.body, wait);
    }
  }

  // https://learn.microsoft.com/en-us/graph/api/message-send: Graph accepts a send (202) and
  // carries it out afterwards, and an answer may be lost after the work is done
  // (https://learn.microsoft.com/en-us/graph/errors: 504 Gateway Timeout, "the server, while
  // acting as a proxy, didn't receive a timely response"): the request takes effect, its answer
  // does not arrive.
  bool lose(const Failure& f) override {
    const std::string prefix = (f.anywhere ? "*" : "") + f.needle;
    if (f.status == 0) {
      net_.trouble(prefix, velmorant::graph::testing::Trouble{0, true});
      return true;
    }
    velmorant::graph::HttpResponse answer;
    answer.status = static_cast<std::uint16_t>(f.status);
    answer.body = json{{"error", {{"code", "UnknownError"}, {"message", "Gateway timeout"}}}}.dump();
    answer.headers = {{"content-type", "application/json"}};
    net_.graph()->script_after(velmorant::graph::testing::RequestMatch{f.needle, method_of(f.method), f.anywhere}, answer);
    return true;
  }

  void heal() override { net_.graph()->clear_scripts(); }
  bool pace(const std::string& needle, int ms) override {
    net_.pace(needle, ms);
    return true;
  }
  void expire() override { microsoft_.expire_access_tokens(); }
  void revoke() override { microsoft_.revoke_everything(); }

 private:
  static std::optional<velmorant::graph::HttpMethod> method_of(const std::string& name) {
    using velmorant::graph::HttpMethod;
    if (name == "GET") return HttpMethod::Get;
    if (name == "POST") return HttpMethod::Post;
    if (name == "PATCH") return HttpMethod::Patch;
    if (name == "PUT") return HttpMethod::Put;
    if (name == "DELETE") return HttpMethod::Delete;
    return std::nullopt;
  }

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

}  // namespace

bool write_state(const std::string& path, const json& state) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << state.dump(2) << '\n';
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::optional<std::string> MailService::answer(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "state") return "state " + state().dump();
  if (command == "dump") {
    std::string path;
    words >> path;
    return path.empty() || !write_state(path, state()) ? "failed" : "dumped";
  }
  // "fail" and "lose" name their requests alike: [METHOD] NEEDLE, then their own words.
  std::vector<std::string> w;
  Failure f;
  std::size_t at = 0;
  const auto number = [&](std::size_t i, int& out) {
    if (i >= w.size()) return false;
    std::istringstream in(w[i]);
    return static_cast<bool>(in >> out) && in.eof();
  };
  if (command == "fail" || command == "lose") {
    for (std::string word; words >> word;) w.push_back(word);
    static const std::set<std::string> kMethods{"GET", "POST", "PATCH", "PUT", "DELETE"};
    if (at < w.size() && kMethods.contains(w[at])) f.method = w[at++];
    if (at < w.size()) {
      f.anywhere = w[at].starts_with('*');
      f.needle = w[at].substr(f.anywhere ? 1 : 0);
    }
  }
  if (command == "fail") {
    const bool good = !f.needle.empty() && number(at + 1, f.status) && f.status >= 100 && f.status <= 599 &&
                      w.size() <= at + 4 && (w.size() <= at + 2 || (number(at + 2, f.times) && f.times > 0)) &&
                      (w.size() <= at + 3 || (number(at + 3, f.seconds) && f.seconds >= 0));
    if (!good) return "bad command: fail [METHOD] NEEDLE STATUS [TIMES [SECONDS]]";
    if (w.size() <= at + 3) f.seconds = f.status == 429 ? 1 : 0;
    fail(f);
    return "scripted";
  }
  if (command == "lose") {
    bool good = !f.needle.empty() && w.size() == at + 2;
    if (good && w[at + 1] != "drop") good = number(at + 1, f.status) && f.status >= 500 && f.status <= 599;
    if (!good) return "bad command: lose [METHOD] NEEDLE (5xx | drop)";
    return lose(f) ? "scripted" : "unsupported";
  }
  if (command == "pace") {
    std::string needle;
    int ms = -1;
    if (!(words >> needle >> ms) || ms < 0) return "bad command: pace NEEDLE MS";
    return pace(needle, ms) ? "paced" : "unsupported";
  }
  if (command == "heal") {
    heal();
    return "healed";
  }
  if (command == "expire") {
    expire();
    return "expired";
  }
  if (command == "revoke") {
    revoke();
    return "revoked";
  }
  if (command == "quit") return std::nullopt;
  return command.empty() ? std::string() : "unknown command";
}

std::unique_ptr<MailService> make_mail_service(MailService::Kind kind, const json& box) {
  if (kind == MailService::Kind::gmail) return std::make_unique<GmailService>(box);
  return std::make_unique<GraphService>(box);
}

}  // namespace velmorant::testing
