// velmorant-test-server: a Google-speaking mail service on 127.0.0.1 for end-to-end tests and
// benchmarks of the real program. Two HTTPS servers under a certificate authority made for the
// run: the identity service (authorize with PKCE, token, refresh, revoke) and the Gmail API
// (profile, labels, listing, history, messages, attachments, label changes, drafts, sending,
// batches), every API call checked for a bearer token the identity service issued.
//
//   velmorant-test-server --gmail MAILBOX.json [--out STATE.json]
//
// MAILBOX.json:
//   {"address": "me@example.org",
//    "labels": [{"id": "Label_1", "name": "Projects"}],
//    "messages": [{"id": "m1", "threadId": "t1", "labels": ["INBOX", "UNREAD"], "date": 1700000000000,
//                  "from": "Ann <ann@example.org>", "to": "me@example.org", "subject": "Hello",
//                  "html": "<p>Hi</p>", "snippet": "Hi"}],
//    "generate": {"count": 2000, "date": 1700000000000}}
// "generate" adds that many small inbox messages, one thread each, a minute apart.
//
// On start it prints one line, "ready " and a JSON object: the addresses to configure
// ("authorize_address", "token_address", "api_address"), "client_id" and "ca_file". Then it reads
// commands, one a line, from its standard input and answers each with one line:
//   state              "state " and the state as JSON on one line
//   dump FILE          writes the state to FILE, answers "dumped"
//   fail NEEDLE STATUS [TIMES]
//                      the next TIMES (1) API requests whose address holds NEEDLE get STATUS with
//                      an error body (429 with "Retry-After: 1"); answers "scripted"
//   expire             every access token issued stops working; answers "expired"
//   revoke             every access and refresh token stops working; answers "revoked"
//   quit               (or the end of the input) writes the state to --out when given, and ends
// The state: {"messages": [{"id", "threadId", "labels", "subject", "raw" (base64, drafts and sent
// messages)}], "labels": [{"id", "name"}], "requests": ["GET /gmail/v1/users/me/history?...", ...],
// "batched": ["GET /gmail/v1/users/me/messages/m1?format=full", ...] (the calls inside batches),
// "exchanges": N, "refreshes": N, "revoked": [...]}.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "google_identity.hpp"
#include "support/fake_gmail.hpp"
#include "velmorant/sanitize/base64.hpp"

namespace {

using nlohmann::json;
using velmorant::gmail::testing::FakeGmail;
using velmorant::gmail::testing::FakeMessage;
using velmorant::gmail::testing::Scripted;
using velmorant::testing::GoogleIdentity;

constexpr const char* kClientId = "velmorant-test.apps.example";
constexpr const char* kScope = "https://www.googleapis.com/auth/gmail.modify";

std::string rfc2822(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return text;
}

FakeMessage message_of(const json& m) {
  FakeMessage out;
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

// Loads the mailbox file; messages are added oldest first so the service lists the newest first.
void load(FakeGmail& gmail, const json& box) {
  gmail.address = box.value("address", std::string("me@example.org"));
  for (const auto& l : box.value("labels", json::array()))
    gmail.add_label(l.at("id").get<std::string>(), l.at("name").get<std::string>());
  std::vector<FakeMessage> all;
  for (const auto& m : box.value("messages", json::array())) all.push_back(message_of(m));
  if (box.contains("generate")) {
    const auto& g = box.at("generate");
    const int count = g.value("count", 0);
    const std::int64_t first = g.value("date", std::int64_t{1700000000000});
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i + 1);
      all.push_back(message_of(json{{"id", "g" + n},
                                    {"threadId", "gt" + n},
                                    {"date", first + std::int64_t{60000} * i},
                                    {"from", "Sender " + n + " <sender" + n + "@example.org>"},
                                    {"subject", "Generated message " + n},
                                    {"html", "<p>Body of generated message " + n + ".</p>"}}));
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const FakeMessage& a, const FakeMessage& b) { return a.date < b.date; });
  for (auto& m : all) gmail.add_message(std::move(m));
}

json state(FakeGmail& gmail, const GoogleIdentity& google) {
  json out;
  out["messages"] = json::array();
  for (const auto& m : gmail.messages()) {
    std::string subject;
    for (const auto& [name, value] : m.headers)
      if (name == "Subject") subject = value;
    json item{{"id", m.id}, {"threadId", m.thread_id}, {"labels", m.labels}, {"subject", subject}};
    if (!m.raw.empty())
      item["raw"] = velmorant::base64::encode(m.raw, velmorant::base64::Alphabet::standard, true);
    out["messages"].push_back(std::move(item));
  }
  out["labels"] = json::array();
  for (const auto& [id, name] : gmail.labels()) out["labels"].push_back(json{{"id", id}, {"name", name}});
  out["requests"] = json::array();
  for (const auto& r : gmail.requests()) out["requests"].push_back(r.method + " " + r.target);
  out["batched"] = gmail.batch_items();
  out["exchanges"] = google.exchanges();
  out["refreshes"] = google.refreshes();
  out["revoked"] = google.revoked();
  return out;
}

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
  std::cerr << "usage: velmorant-test-server --gmail MAILBOX.json [--out STATE.json]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mailbox;
  std::string out_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--gmail" && i + 1 < argc) mailbox = argv[++i];
    else if (a == "--out" && i + 1 < argc) out_file = argv[++i];
    else return usage();
  }
  if (mailbox.empty()) return usage();

  json box;
  try {
    std::ifstream in(mailbox);
    if (!in) {
      std::cerr << "velmorant-test-server: cannot read " << mailbox << "\n";
      return 1;
    }
    box = json::parse(in);
  } catch (const std::exception& e) {
    std::cerr << "velmorant-test-server: " << mailbox << ": " << e.what() << "\n";
    return 1;
  }

  GoogleIdentity google(kClientId, kScope);
  FakeGmail gmail;
  try {
    load(gmail, box);
  } catch (const std::exception& e) {
    std::cerr << "velmorant-test-server: " << mailbox << ": " << e.what() << "\n";
    return 1;
  }
  gmail.accepts_token = [&google](const std::string& token) { return google.accepts(token); };

  std::cout << "ready "
            << json{{"authorize_address", google.base()},
                    {"token_address", google.base()},
                    {"api_address", gmail.root()},
                    {"client_id", kClientId},
                    {"ca_file", google.ca_file()}}
                   .dump()
            << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "state") {
      std::cout << "state " << state(gmail, google).dump() << std::endl;
    } else if (command == "dump") {
      std::string path;
      words >> path;
      std::cout << (write_file(path, state(gmail, google)) ? "dumped" : "failed") << std::endl;
    } else if (command == "fail") {
      std::string needle;
      int status = 0;
      int times = 1;
      words >> needle >> status;
      if (!(words >> times)) times = 1;
      Scripted answer;
      answer.status = status;
      answer.body = json{{"error", {{"code", status}, {"message", "Scripted failure"}}}}.dump();
      if (status == 429) answer.headers = {{"Retry-After", "1"}};
      for (int i = 0; i < times; ++i) gmail.script(needle, answer);
      std::cout << "scripted" << std::endl;
    } else if (command == "expire") {
      google.expire_access_tokens();
      std::cout << "expired" << std::endl;
    } else if (command == "revoke") {
      google.revoke_everything();
      std::cout << "revoked" << std::endl;
    } else if (command == "quit") {
      break;
    } else if (!command.empty()) {
      std::cout << "unknown command" << std::endl;
    }
  }
  if (!out_file.empty() && !write_file(out_file, state(gmail, google))) {
    std::cerr << "velmorant-test-server: cannot write " << out_file << "\n";
    return 1;
  }
  return 0;
}
