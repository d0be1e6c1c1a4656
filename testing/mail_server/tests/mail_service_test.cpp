// velmorant-test-server's service in this process, driven by the command lines the program reads,
// over HTTPS with a token its identity service issued: which requests a scripted failure catches
// (by path prefix, anywhere in the path, by method; inside batches too), what a paced service
// does, what the state says was handed out, and the answers to commands it cannot take.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "identity_service.hpp"
#include "mail_service.hpp"
#include "velmorant/sanitize/base64.hpp"

namespace velmorant::testing {
namespace {

using nlohmann::json;
using Kind = MailService::Kind;

constexpr const char* kVerifier = "server-test-verifier-0123456789-abcdefghijklmnopq";
// Google's Desktop client takes any loopback address; the Microsoft application its registered one.
constexpr const char* kGoogleRedirect = "http://127.0.0.1:9/callback";
constexpr const char* kMicrosoftRedirect = "http://localhost:9/oauth2redirect";

std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string challenge() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  const std::string verifier = kVerifier;
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                        base64::Alphabet::url_safe, false);
}

// A client of one of the service's HTTPS servers, trusting the run's authority only.
std::unique_ptr<httplib::Client> client(const std::string& base, const std::string& ca_file) {
  auto c = std::make_unique<httplib::Client>(base);
  c->set_ca_cert_path(ca_file.c_str());
  c->enable_server_certificate_verification(true);
  return c;
}

// One request's answer: its status and whether the scripted failure gave it.
struct Answer {
  int status = 0;
  bool scripted = false;
  std::string body;
};

// The service of one kind with a signed-in client: the authorize address, its redirect's code,
// and the exchange of that code with the PKCE verifier, as the program does them.
class Service {
 public:
  // `more`: further members of the mailbox file.
  explicit Service(Kind kind, const std::string& more = {}) : kind_(kind) {
    const json box = json::parse(R"({"address": "me@example.org", "messages": [
        {"id": "m1", "threadId": "t1", "labels": ["INBOX"], "date": 1700000000000, "subject": "One"},
        {"id": "m2", "threadId": "t2", "labels": ["INBOX"], "date": 1700000060000, "subject": "Two"}])" +
                                 more + "}");
    service_ = make_mail_service(kind, box);
    const json ready = service_->ready();
    ca_file_ = ready.at("ca_file").get<std::string>();
    const bool gmail = kind == Kind::gmail;
    const std::string login = ready.at(gmail ? "authorize_address" : "login_address").get<std::string>();
    api_base_ = ready.at(gmail ? "api_address" : "graph_address").get<std::string>();
    api_ = client(api_base_, ca_file_);
    auto identity = client(login, ca_file_);
    const std::string client_id = ready.at("client_id").get<std::string>();
    const std::string scope = gmail ? "https://www.googleapis.com/auth/gmail.modify" : "offline_access Mail.ReadWrite";
    const std::string authorize = gmail ? "/o/oauth2/v2/auth" : "/common/oauth2/v2.0/authorize";
    const std::string back = gmail ? kGoogleRedirect : kMicrosoftRedirect;
    const auto redirect = identity->Get(authorize + "?client_id=" + percent_encode(client_id) +
                                        "&redirect_uri=" + percent_encode(back) + "&response_type=code" +
                                        "&code_challenge_method=S256&code_challenge=" + challenge() +
                                        "&scope=" + percent_encode(scope) + "&state=s1");
    if (!redirect || redirect->status != 302) return;
    const std::string location = redirect->get_header_value("Location");
    const auto at = location.find("code=");
    if (at == std::string::npos) return;
    const std::string code = decoded(location.substr(at + 5, location.find('&', at) - at - 5));
    httplib::Params exchange{{"grant_type", "authorization_code"},
                             {"code", code},
                             {"redirect_uri", back},
                             {"client_id", client_id},
                             {"code_verifier", kVerifier}};
    // A Google Desktop client sends its secret too.
    if (gmail) exchange.emplace("client_secret", ready.at("client_secret").get<std::string>());
    const auto token = identity->Post(gmail ? "/token" : "/common/oauth2/v2.0/token", exchange);
    if (!token || token->status != 200) return;
    token_ = json::parse(token->body).at("access_token").get<std::string>();
    api_->set_bearer_token_auth(token_);
    signed_in_ = true;
  }

  [[nodiscard]] bool signedIn() const { return signed_in_; }
  std::string command(const std::string& line) { return service_->answer(line).value_or("(quit)"); }
  json state() { return service_->state(); }

  // A request to the mail API at `path` (Graph: after its root).
  Answer call(const std::string& method, const std::string& path, const std::string& body = {}) {
    const std::string target = (kind_ == Kind::gmail ? "" : "/v1.0") + path;
    httplib::Result r = method == "GET"     ? api_->Get(target)
                        : method == "POST"  ? api_->Post(target, body, "application/json")
                        : method == "PATCH" ? api_->Patch(target, body, "application/json")
                                            : api_->Delete(target);
    if (!r) return {};
    return {r->status, r->body.find("Scripted failure") != std::string::npos, r->body};
  }
  // A Graph GET on a connection of its own (for calls made at once from several threads).
  int get_alone(const std::string& path) {
    auto own = client(api_base_, ca_file_);
    own->set_bearer_token_auth(token_);
    const auto r = own->Get("/v1.0" + path);
    return r ? r->status : 0;
  }
  // The answers to the calls inside one Graph "$batch".
  std::vector<Answer> batch(const json& requests) {
    const auto r = api_->Post("/v1.0/$batch", json{{"requests", requests}}.dump(), "application/json");
    std::vector<Answer> out;
    if (!r || r->status != 200) return out;
    const json answer = json::parse(r->body);
    for (const auto& item : answer.at("responses")) {
      const std::string body = item.contains("body") ? item.at("body").dump() : std::string();
      out.push_back({item.at("status").get<int>(), body.find("Scripted failure") != std::string::npos, body});
    }
    return out;
  }
  // A new Graph draft's id.
  std::string draft() {
    const auto r = api_->Post("/v1.0/me/messages", R"({"subject": "Draft", "toRecipients": []})", "application/json");
    return r && r->status == 201 ? json::parse(r->body).at("id").get<std::string>() : std::string();
  }

 private:
  Kind kind_;
  std::unique_ptr<MailService> service_;
  std::string ca_file_;
  std::unique_ptr<httplib::Client> api_;
  std::string api_base_;
  std::string token_;
  bool signed_in_ = false;
};

// The steps a Graph draft goes through on its way out, each named, for a table of which of them
// one "fail" command catches.
std::set<std::string> failedDraftSteps(Service& service, const std::string& fail) {
  const std::string id = service.draft();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(service.command(fail), "scripted") << fail;
  std::set<std::string> failed;
  const auto note = [&](const char* step, const Answer& a) {
    EXPECT_NE(a.status, 0) << step;
    if (a.scripted) failed.insert(step);
  };
  const std::string message = "/me/messages/" + id;
  note("read", service.call("GET", message));
  note("change", service.call("PATCH", message, R"({"subject": "Draft, changed"})"));
  note("attach", service.call("POST", message + "/attachments",
                              R"({"name": "a.txt", "contentType": "text/plain", "contentBytes": "aGk="})"));
  const auto inner = service.batch(json::array({json{{"id", "1"}, {"method", "GET"}, {"url", message}},
                                                json{{"id", "2"}, {"method", "POST"}, {"url", message + "/send"}}}));
  EXPECT_EQ(inner.size(), 2U);
  if (inner.size() == 2) {
    note("batched read", inner[0]);
    note("batched send", inner[1]);
  }
  note("send", service.call("POST", message + "/send"));
  note("folders", service.call("GET", "/me/mailFolders/inbox/messages/delta"));
  EXPECT_EQ(service.command("heal"), "healed");
  return failed;
}

struct FailCase {
  const char* name;
  const char* command;
  std::set<std::string> failed;
};

TEST(MailServiceTest, AGraphFailureCatchesTheRequestsItsPrefixTextAndMethodName) {
  const std::vector<FailCase> cases = {
      {"a prefix, any method, as before", "fail /me/messages/ 503 20",
       {"read", "change", "attach", "batched read", "batched send", "send"}},
      {"a prefix of one method", "fail POST /me/messages/ 503 20", {"attach", "batched send", "send"}},
      {"text anywhere in the path", "fail */send 503 20", {"batched send", "send"}},
      {"text anywhere, of one method", "fail POST */send 503 20", {"batched send", "send"}},
      {"text anywhere, of another method", "fail GET */send 503 20", {}},
      {"reads only", "fail GET /me/ 429 20 1", {"read", "batched read", "folders"}},
      {"once directly and once in a batch", "fail POST */send 503 1", {"batched send", "send"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(Kind::microsoft);
    ASSERT_TRUE(service.signedIn());
    EXPECT_EQ(failedDraftSteps(service, c.command), c.failed);
  }
}

TEST(MailServiceTest, AGmailFailureCatchesTheRequestsItsTextAndMethodName) {
  struct Case {
    const char* name;
    const char* command;
    bool read;
    bool change;
  };
  const std::vector<Case> cases = {
      {"any method", "fail /messages/m1 503 5", true, true},
      {"reads only", "fail GET /messages/m1 503 5", true, false},
      {"changes only", "fail POST /messages/m1 503 5", false, true},
      {"a text written with a star", "fail POST */modify 503 5", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(Kind::gmail);
    ASSERT_TRUE(service.signedIn());
    ASSERT_EQ(service.command(c.command), "scripted");
    EXPECT_EQ(service.call("GET", "/gmail/v1/users/me/messages/m1").scripted, c.read);
    EXPECT_EQ(service.call("POST", "/gmail/v1/users/me/messages/m1/modify", R"({"addLabelIds": ["STARRED"]})").scripted,
              c.change);
  }
}

TEST(MailServiceTest, TheStateNamesTheMessagesHandedOut) {
  for (const Kind kind : {Kind::gmail, Kind::microsoft}) {
    SCOPED_TRACE(kind == Kind::gmail ? "Gmail" : "Microsoft");
    Service service(kind);
    ASSERT_TRUE(service.signedIn());
    EXPECT_EQ(service.state().at("served"), json::array());
    const std::string read = kind == Kind::gmail ? "/gmail/v1/users/me/messages/m2" : "/me/messages/m2";
    EXPECT_EQ(service.call("GET", read).status, 200);
    EXPECT_EQ(service.state().at("served"), json::array({"m2"}));
  }
}

TEST(MailServiceTest, AGraphFeedPageHoldsNoMoreThanTheMailboxAllows) {
  struct Case {
    const char* name;
    std::string more;
    std::size_t listed;
  };
  const std::vector<Case> cases = {{"as the program asks", "", 2}, {"one a page", R"(, "page_size": 1)", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(Kind::microsoft, c.more);
    ASSERT_TRUE(service.signedIn());
    const Answer page = service.call("GET", "/me/mailFolders/inbox/messages/delta");
    ASSERT_EQ(page.status, 200);
    const json listed = json::parse(page.body);
    EXPECT_EQ(listed.at("value").size(), c.listed);
    EXPECT_EQ(listed.contains("@odata.nextLink"), c.listed < 2);
  }
}

// The Graph service as the real one is at its edges: a mailbox it cannot reach, a request over
// 4 MB, more than four requests on one mailbox at once, upload sessions on another host, and
// incoming files from the mailbox file.
TEST(MailServiceTest, TheGraphServiceRefusesWhatGraphRefusesAndCarriesTheFilesOfTheMailboxFile) {
  {
    Service unreachable(Kind::microsoft, R"(, "unreachable": true)");
    ASSERT_TRUE(unreachable.signedIn());
    const Answer inbox = unreachable.call("GET", "/me/mailFolders/inbox?$select=id");
    EXPECT_EQ(inbox.status, 404);
    EXPECT_NE(inbox.body.find("MailboxNotEnabledForRESTAPI"), std::string::npos);
    const auto inner = unreachable.batch(json::array({json{{"id", "1"}, {"method", "GET"}, {"url", "/me/mailFolders/inbox"}}}));
    ASSERT_EQ(inner.size(), 1U);
    EXPECT_EQ(inner[0].status, 404);
    EXPECT_NE(inner[0].body.find("MailboxNotEnabledForRESTAPI"), std::string::npos);
  }
  Service service(Kind::microsoft, R"(, "upload_host": "localhost", "messages": [
      {"id": "f1", "labels": ["INBOX"], "date": 1700000000000, "subject": "Files",
       "html": "<p><img src=\"cid:logo@x\"></p>",
       "attachments": [{"name": "report.pdf", "contentType": "application/pdf", "size": 5000},
                       {"name": "logo.png", "contentType": "image/png", "bytes": "iVBORw0K", "inline": true,
                        "contentId": "logo@x"}]}])");
  ASSERT_TRUE(service.signedIn());
  const json state = service.state();
  bool found = false;
  for (const auto& m : state.at("messages")) {
    if (m.at("subject") != "Files") continue;
    found = true;
    ASSERT_EQ(m.at("attachments").size(), 2U);
    EXPECT_EQ(m.at("attachments")[0].at("name"), "report.pdf");
    EXPECT_EQ(base64::decode(m.at("attachments")[0].at("bytes").get<std::string>())->size(), 5000U);
    EXPECT_EQ(m.at("attachments")[1].at("name"), "logo.png");
  }
  EXPECT_TRUE(found);
  // A JSON request over 4,000,000 bytes is refused 413 before it is read.
  const std::string id = service.draft();
  ASSERT_FALSE(id.empty());
  const std::string big = R"({"@odata.type":"#microsoft.graph.fileAttachment","name":"big.bin","contentBytes":")" +
                          std::string(4'000'000, 'A') + R"("})";
  const Answer refused = service.call("POST", "/me/messages/" + id + "/attachments", big);
  EXPECT_EQ(refused.status, 413);
  // An upload session is placed on the other name of the server.
  const Answer session = service.call("POST", "/me/messages/" + id + "/attachments/createUploadSession",
                                      R"({"AttachmentItem":{"attachmentType":"file","name":"big.bin","size":10}})");
  ASSERT_EQ(session.status, 201) << session.body;
  EXPECT_TRUE(json::parse(session.body).at("uploadUrl").get<std::string>().starts_with("https://localhost:"));
}

TEST(MailServiceTest, AFifthConcurrentGraphRequestOnTheMailboxIsThrottled) {
  Service service(Kind::microsoft, R"(, "mailbox_concurrency": 4)");
  ASSERT_TRUE(service.signedIn());
  ASSERT_EQ(service.command("pace /me/mailFolders/ 800"), "paced");
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::vector<int> statuses;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      const int status = service.get_alone("/me/mailFolders/inbox/messages/delta");
      std::lock_guard lock(mutex);
      statuses.push_back(status);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 4) << ::testing::PrintToString(statuses);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 2) << ::testing::PrintToString(statuses);
}

TEST(MailServiceTest, APacedGraphAnswersLateUntilThePaceEnds) {
  Service service(Kind::microsoft);
  ASSERT_TRUE(service.signedIn());
  ASSERT_EQ(service.command("pace /me/mailFolders/ 400"), "paced");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.call("GET", "/me/mailFolders/inbox/messages/delta").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(service.command("pace /me/mailFolders/ 0"), "paced");
  EXPECT_EQ(service.call("GET", "/me/mailFolders/inbox/messages/delta").status, 200);
}

// A Graph send goes out whatever becomes of its answer (504, or the connection closed in the middle
// of it or before it): the draft leaves Drafts and its copy in Sent Items has an id of its own, keeping the
// draft's recipients, body and marks.
TEST(MailServiceTest, AGraphSendWhoseAnswerIsLostGoesOutOnceToANewId) {
  for (const std::string ending : {"504", "drop", "close"}) {
    SCOPED_TRACE(ending);
    Service service(Kind::microsoft);
    ASSERT_TRUE(service.signedIn());
    const auto made = service.call("POST", "/me/messages",
                                   R"({"subject": "Going out", "toRecipients": [{"emailAddress": {"address": "ann@example.org"}}],
                                       "body": {"contentType": "HTML", "content": "<p>Words</p>"},
                                       "singleValueExtendedProperties": [{"id": "String {6b8e2f14-3c7a-4d95-a1e0-5f2c9d7b4a36} Name Mark", "value": "m-1"}]})");
    ASSERT_EQ(made.status, 201);
    const std::string id = json::parse(made.body).at("id").get<std::string>();
    EXPECT_EQ(service.command("lose POST */send " + ending), "scripted");
    const Answer sent = service.call("POST", "/me/messages/" + id + "/send");
    EXPECT_EQ(sent.status, ending == "504" ? 504 : 0);
    EXPECT_EQ(service.call("GET", "/me/messages/" + id).status, 404);
    json copy;
    const json state = service.state();
    for (const auto& m : state.at("messages")) {
      if (m.at("subject") == "Going out") copy = m;
    }
    ASSERT_FALSE(copy.is_null());
    EXPECT_EQ(copy.at("folder"), "sentitems");
    EXPECT_NE(copy.at("id"), id);
    EXPECT_FALSE(copy.at("draft").get<bool>());
    EXPECT_EQ(copy.at("to"), json::array({"ann@example.org"}));
    EXPECT_EQ(copy.at("html"), "<p>Words</p>");
    // Found in Sent Items by its mark, as the documented filter asks.
    const Answer found = service.call(
        "GET", "/me/mailFolders/sentitems/messages?$filter=" +
                   percent_encode("singleValueExtendedProperties/Any(ep: ep/id eq 'String {6b8e2f14-3c7a-4d95-a1e0-5f2c9d7b4a36} "
                                  "Name Mark' and ep/value eq 'M-1')") +
                   "&$select=id");
    ASSERT_EQ(found.status, 200);
    EXPECT_EQ(json::parse(found.body).at("value").size(), 1U);
    // The request went out once and is not lost again.
    const Answer again = service.call("POST", "/me/messages/" + copy.at("id").get<std::string>() + "/send");
    EXPECT_EQ(again.status, 400);
  }
}

// A Graph draft whose connection closes before its answer is made once; the method named spares
// the other requests on the same path.
TEST(MailServiceTest, AGraphCreationWhoseConnectionClosesBeforeItsAnswerIsMadeOnce) {
  Service service(Kind::microsoft);
  ASSERT_TRUE(service.signedIn());
  EXPECT_EQ(service.command("lose POST /me/messages close"), "scripted");
  EXPECT_EQ(service.call("GET", "/me/messages/m1").status, 200);
  EXPECT_EQ(service.call("POST", "/me/messages", R"({"subject": "Kept"})").status, 0);
  int drafts = 0;
  const json state = service.state();
  for (const auto& m : state.at("messages")) drafts += m.at("subject") == "Kept" && m.at("draft") == true ? 1 : 0;
  EXPECT_EQ(drafts, 1);
  EXPECT_EQ(service.call("POST", "/me/messages", R"({"subject": "Another"})").status, 201);
}

// A Gmail draft made although its answer was lost (503, or the connection closed in the middle of
// it or before it) is there once, and drafts.list finds it by its message's Message-ID; a sent copy keeps the
// parts of the message it was made from.
TEST(MailServiceTest, AGmailDraftWhoseAnswerIsLostIsMadeOnceAndFoundByItsMessageId) {
  const std::string raw =
      "From: Me <me@example.org>\r\nTo: ann@example.org\r\nSubject: Kept\r\nMessage-ID: <kept-1@example.org>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/html; charset=\"UTF-8\"\r\n\r\n<p>Words</p>\r\n"
      "--b1\r\nContent-Type: application/octet-stream; name=\"notes.txt\"\r\n"
      "Content-Disposition: attachment; filename=\"notes.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "Tm90ZXMu\r\n--b1--\r\n";
  const std::string body =
      json{{"message", {{"raw", base64::encode(raw, base64::Alphabet::url_safe, false)}}}}.dump();
  for (const std::string ending : {"503", "drop", "close"}) {
    SCOPED_TRACE(ending);
    Service service(Kind::gmail);
    ASSERT_TRUE(service.signedIn());
    EXPECT_EQ(service.command("lose POST /users/me/drafts " + ending), "scripted");
    const Answer made = service.call("POST", "/gmail/v1/users/me/drafts", body);
    EXPECT_EQ(made.status, ending == "503" ? 503 : 0);
    const Answer found = service.call("GET", "/gmail/v1/users/me/drafts?q=" + percent_encode("rfc822msgid:kept-1@example.org"));
    ASSERT_EQ(found.status, 200);
    const json drafts = json::parse(found.body).at("drafts");
    ASSERT_EQ(drafts.size(), 1U) << found.body;
    EXPECT_EQ(json::parse(service.call("GET", "/gmail/v1/users/me/drafts?q=" + percent_encode("rfc822msgid:other@example.org")).body)
                  .at("drafts")
                  .size(),
              0U);
    int copies = 0;
    const json state = service.state();
    for (const auto& m : state.at("messages")) copies += m.at("subject") == "Kept" ? 1 : 0;
    EXPECT_EQ(copies, 1);
    // Sent, it is a new message (https://developers.google.com/gmail/api/guides/drafts: the draft
    // is deleted, and the message the answer gives has a new id), read as received mail is: the
    // body in the payload, the file apart.
    const std::string id = drafts.at(0).at("id").get<std::string>();
    const Answer sent = service.call("POST", "/gmail/v1/users/me/drafts/send", json{{"id", id}}.dump());
    ASSERT_EQ(sent.status, 200);
    const std::string held = drafts.at(0).at("message").at("id").get<std::string>();
    const std::string message = json::parse(sent.body).at("id").get<std::string>();
    EXPECT_NE(message, held);
    EXPECT_EQ(service.call("GET", "/gmail/v1/users/me/messages/" + held + "?format=minimal").status, 404);
    EXPECT_EQ(service.call("GET", "/gmail/v1/users/me/drafts/" + id).status, 404);
    const json full = json::parse(service.call("GET", "/gmail/v1/users/me/messages/" + message + "?format=full").body);
    const json& parts = full.at("payload").at("parts");
    ASSERT_EQ(parts.size(), 2U) << full.dump();
    EXPECT_EQ(parts.at(0).at("mimeType"), "text/html");
    EXPECT_EQ(base64::decode(parts.at(0).at("body").at("data").get<std::string>(), {base64::Alphabet::url_safe}).value_or("(not Base64)"), "<p>Words</p>");
    EXPECT_EQ(parts.at(1).at("filename"), "notes.txt");
    const std::string file = parts.at(1).at("body").at("attachmentId").get<std::string>();
    const json bytes =
        json::parse(service.call("GET", "/gmail/v1/users/me/messages/" + message + "/attachments/" + file).body);
    EXPECT_EQ(base64::decode(bytes.at("data").get<std::string>(), {base64::Alphabet::url_safe}).value_or("(not Base64)"), "Notes.");
  }
}

// "late send": Graph takes the send at once and carries it out later; meanwhile the draft is in
// Drafts as it was (same change key) and Sent Items has no copy; then the draft goes and the copy
// comes. A second send in that time goes out a second time.
TEST(MailServiceTest, AGraphSendCarriedOutLateLeavesTheDraftUntilItGoes) {
  Service service(Kind::microsoft);
  ASSERT_TRUE(service.signedIn());
  EXPECT_EQ(service.command("late send 600"), "late");
  const auto made = service.call("POST", "/me/messages",
                                 R"({"subject": "Going late", "toRecipients": [{"emailAddress": {"address": "ann@example.org"}}]})");
  ASSERT_EQ(made.status, 201);
  const std::string id = json::parse(made.body).at("id").get<std::string>();
  const std::string key = json::parse(service.call("GET", "/me/messages/" + id).body).at("changeKey").get<std::string>();
  EXPECT_EQ(service.call("POST", "/me/messages/" + id + "/send").status, 202);
  const auto copies = [&] {
    int n = 0;
    const json state = service.state();
    for (const auto& m : state.at("messages")) n += m.at("subject") == "Going late" && m.at("folder") == "sentitems";
    return n;
  };
  const json draft = json::parse(service.call("GET", "/me/messages/" + id).body);
  EXPECT_TRUE(draft.at("isDraft").get<bool>());
  EXPECT_EQ(draft.at("changeKey"), key);
  EXPECT_EQ(copies(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(650));
  EXPECT_EQ(service.call("GET", "/me/messages/" + id).status, 404);
  EXPECT_EQ(copies(), 1);
  EXPECT_EQ(service.command("late send 0"), "late");
}

// "late search": a draft just made is not found by a query yet, but the listing without one and
// its message's headers show it; later the query finds it too.
TEST(MailServiceTest, AGmailSearchIndexedLateStillListsTheNewDraft) {
  Service service(Kind::gmail);
  ASSERT_TRUE(service.signedIn());
  EXPECT_EQ(service.command("late search 600"), "late");
  const std::string raw = "From: Me <me@example.org>\r\nTo: ann@example.org\r\nSubject: Fresh\r\n"
                          "Message-ID: <fresh-1@example.org>\r\nContent-Type: text/plain\r\n\r\nWords\r\n";
  const Answer made = service.call("POST", "/gmail/v1/users/me/drafts",
                                   json{{"message", {{"raw", base64::encode(raw, base64::Alphabet::url_safe, false)}}}}.dump());
  ASSERT_EQ(made.status, 200);
  const std::string id = json::parse(made.body).at("id").get<std::string>();
  const std::string query = "/gmail/v1/users/me/drafts?q=" + percent_encode("rfc822msgid:fresh-1@example.org");
  EXPECT_EQ(json::parse(service.call("GET", query).body).at("drafts").size(), 0U);
  const json listed = json::parse(service.call("GET", "/gmail/v1/users/me/drafts?maxResults=5").body).at("drafts");
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed.at(0).at("id"), id);
  const std::string message = listed.at(0).at("message").at("id").get<std::string>();
  const json metadata = json::parse(
      service.call("GET", "/gmail/v1/users/me/messages/" + message + "?format=metadata&metadataHeaders=Message-ID").body);
  bool header = false;
  for (const auto& h : metadata.at("payload").at("headers"))
    header = header || (h.at("name") == "Message-ID" && h.at("value") == "<fresh-1@example.org>");
  EXPECT_TRUE(header) << metadata.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(650));
  EXPECT_EQ(json::parse(service.call("GET", query).body).at("drafts").size(), 1U);
}

TEST(MailServiceTest, CommandsItCannotTakeAreAnsweredAndChangeNothing) {
  struct Case {
    Kind kind;
    const char* command;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {Kind::microsoft, "fail", "bad command: fail [METHOD] NEEDLE STATUS [TIMES [SECONDS]]"},
      {Kind::microsoft, "fail POST", "bad command: fail [METHOD] NEEDLE STATUS [TIMES [SECONDS]]"},
      {Kind::microsoft, "fail * 503", "bad command: fail [METHOD] NEEDLE STATUS [TIMES [SECONDS]]"},
      {Kind::microsoft, "fail /me/ soon", "bad command: fail [METHOD] NEEDLE STATUS [TIMES [SECONDS]]"},
      {Kind::microsoft, "fail /me/ 42", "bad command: fail [METHOD] NEEDLE STATUS [TIMES [SECONDS]]"},
      {Kind::microsoft, "fail /me/ 503 0", "bad command: fail [METHOD] NEEDLE STATUS [TIMES [SECONDS]]"},
      {Kind::gmail, "fail /me/ 503 1 1 1", "bad command: fail [METHOD] NEEDLE STATUS [TIMES [SECONDS]]"},
      {Kind::microsoft, "lose */send", "bad command: lose [METHOD] NEEDLE (5xx | drop | close)"},
      {Kind::microsoft, "lose */send 404", "bad command: lose [METHOD] NEEDLE (5xx | drop | close)"},
      {Kind::gmail, "lose /drafts 404", "bad command: lose [METHOD] NEEDLE (5xx | drop | close)"},
      {Kind::microsoft, "pace /me/", "bad command: pace NEEDLE MS"},
      {Kind::microsoft, "pace /me/ -5", "bad command: pace NEEDLE MS"},
      {Kind::gmail, "pace /gmail/ 100", "unsupported"},
      {Kind::gmail, "late send 100", "unsupported"},
      {Kind::microsoft, "late search 100", "unsupported"},
      {Kind::microsoft, "late send", "bad command: late (send | search) MS"},
      {Kind::microsoft, "late mail 100", "bad command: late (send | search) MS"},
      {Kind::gmail, "launch", "unknown command"},
      {Kind::gmail, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Service service(c.kind);
    ASSERT_TRUE(service.signedIn());
    EXPECT_EQ(service.command(c.command), c.answer);
    const std::string read = c.kind == Kind::gmail ? "/gmail/v1/users/me/messages/m1" : "/me/messages/m1";
    const Answer a = service.call("GET", read);
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.scripted);
  }
}

}  // namespace
}  // namespace velmorant::testing
