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
//    "generate": {"count": 2000, "date": 1700000000000},
//    "identity": {"client_secret": "...", "single_tenant": true, "admin_consent": true,
//                 "login_name": "m.e@contoso.example", "gmail_api": "disabled"}}
// "identity" shapes the registered client and the user (identity_service.hpp says how). "generate" adds that many small inbox messages, one thread each, a minute apart. "page_size"
// (Microsoft) caps the messages of one feed page, whatever the program asks for. For Microsoft
// a label is a category (by name), a message is in the Inbox when its labels hold "INBOX" and in
// the Archive otherwise, unread with "UNREAD", flagged with "STARRED".
//
// On start it prints one line, "ready " and a JSON object: the addresses to configure
// (Gmail: "authorize_address", "token_address", "api_address", "client_secret"; Microsoft:
// "login_address", "graph_address", "tenant", "tenant_domain"), "client_id" and "ca_file". Then it reads commands, one a line, from its
// standard input and answers each with one line:
//   state              "state " and the state as JSON on one line
//   dump FILE          writes the state to FILE, answers "dumped"
//   fail [METHOD] NEEDLE STATUS [TIMES [SECONDS]]
//                      the next TIMES (1) API requests whose address holds NEEDLE (Gmail) or
//                      whose path after the service root starts with NEEDLE (Microsoft; a NEEDLE
//                      written "*TEXT" matches a path that holds TEXT anywhere; as many calls
//                      inside "$batch" requests besides) get STATUS with an error body and
//                      "Retry-After: SECONDS" (without SECONDS: 1 on a 429, none otherwise); with
//                      METHOD (GET, POST, PATCH, PUT or DELETE) only requests of that method, else
//                      any; answers "scripted". "fail POST */send 503" fails Graph's sending and
//                      none of the draft's uploads or reads.
//   lose [METHOD] NEEDLE (STATUS | drop)
//                      (Microsoft) the next API request that NEEDLE matches (as for fail) is
//                      carried out, then answered STATUS (a 5xx) with an error body, or with its
//                      connection closed in the middle of the answer ("drop"); answers "scripted"
//                      (Gmail: "unsupported"). "lose POST */send 504" is a send that went out
//                      and whose answer was lost.
//   pace NEEDLE MS     (Microsoft) every request whose path starts with NEEDLE is answered MS
//                      milliseconds late from now on (0: at once again); answers "paced" (Gmail:
//                      "unsupported"; the program paces itself by Google's quota)
//   heal               drops every scripted failure not yet given; answers "healed"
//   expire             every access token issued stops working; answers "expired"
//   revoke             every access and refresh token stops working; answers "revoked"
//   quit               (or the end of the input) writes the state to --out when given, and ends
// The state: {"messages": [...], "labels": [{"id", "name"}], "requests": ["GET /path?query", ...]
// (for Microsoft the path after the service root), "served": [ids of the messages handed out so
// far: Gmail's read by id, alone or in a batch; Graph's in any answer, feed pages included],
// "exchanges": N, "refreshes": N, "revoked": [...]}. A Gmail message: {"id", "threadId", "labels",
// "subject", "raw" (base64, drafts and sent messages)}, and "batched" lists the calls inside
// batches. A Microsoft message: {"id", "folder", "subject", "flagged", "read", "categories", "to":
// [addresses], "html", "draft", "attachments": [{"name", "contentType", "bytes" (base64)}]}. A
// Graph send leaves the draft's id behind: the copy in Sent Items has an id of its own.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "mail_service.hpp"

namespace {

int usage() {
  std::cerr << "usage: velmorant-test-server (--gmail | --microsoft) MAILBOX.json [--out STATE.json]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using velmorant::testing::MailService;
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

  std::unique_ptr<MailService> service;
  try {
    std::ifstream in(mailbox);
    if (!in) {
      std::cerr << "velmorant-test-server: cannot read " << mailbox << "\n";
      return 1;
    }
    service = velmorant::testing::make_mail_service(mode == "--gmail" ? MailService::Kind::gmail
                                                                      : MailService::Kind::microsoft,
                                                    nlohmann::json::parse(in));
  } catch (const std::exception& e) {
    std::cerr << "velmorant-test-server: " << mailbox << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << "ready " << service->ready().dump() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    const auto answer = service->answer(line);
    if (!answer) break;
    if (!answer->empty()) std::cout << *answer << std::endl;
  }
  if (!out_file.empty() && !velmorant::testing::write_state(out_file, service->state())) {
    std::cerr << "velmorant-test-server: cannot write " << out_file << "\n";
    return 1;
  }
  return 0;
}
