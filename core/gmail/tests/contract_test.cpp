// The provider contract suite against the Gmail provider and the fake Gmail holding the suite's
// mailbox.
#include <gtest/gtest.h>

#include <utility>

#include "scheduler.hpp"
#include "support/fake_gmail.hpp"
#include "velmorant/testing/provider_contract.hpp"

namespace velmorant::contract {
namespace {

using gmail::testing::FakeGmail;
using gmail::testing::FakeMessage;
using gmail::testing::FakePart;

std::optional<std::string> gmail_folder(const SmallMailbox& box, const std::string& folder) {
  for (const auto& f : box.folders) {
    if (f.remote_id != folder || !f.role) continue;
    switch (*f.role) {
      case ContainerRole::inbox: return "INBOX";
      case ContainerRole::sent: return "SENT";
      case ContainerRole::drafts: return "DRAFT";
      case ContainerRole::trash: return "TRASH";
      case ContainerRole::junk: return "SPAM";
      default: return std::nullopt;  // archived: no folder label
    }
  }
  return std::nullopt;
}

// The suite's many reads would wait out the account's quota window; its clock runs a hundred
// times faster so that the window turns in a fraction of a second.
class FastClock final : public gmail::MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    const auto real = std::chrono::steady_clock::now();
    return start_ + (real - start_) * 100;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::string address(const MailAddress& a) { return a.name ? *a.name + " <" + a.email + ">" : a.email; }

std::shared_ptr<Provider> make_gmail(const SmallMailbox& box) {
  auto fake = std::make_shared<FakeGmail>();
  for (const auto& m : box.messages) {
    FakeMessage g;
    g.id = m.header.remote_id;
    g.thread_id = "t-" + g.id;
    g.date = m.header.date;
    for (const auto& c : m.header.containers) {
      if (auto label = gmail_folder(box, c)) g.labels.push_back(*label);
    }
    if (!m.header.read) g.labels.push_back("UNREAD");
    if (m.header.flag_state == kFlagFlagged) g.labels.push_back("STARRED");
    if (m.header.sender) g.headers.emplace_back("From", address(*m.header.sender));
    std::string to;
    for (const auto& r : m.headers.to) to += (to.empty() ? "" : ", ") + address(r);
    g.headers.emplace_back("To", to);
    g.headers.emplace_back("Subject", m.header.subject);
    if (m.header.message_id) g.headers.emplace_back("Message-ID", *m.header.message_id);
    g.body = m.html;
    for (const auto& a : m.attachments) {
      g.parts.push_back(FakePart{a.part.remote_id, a.part.filename, a.part.mime, std::string(a.bytes.begin(), a.bytes.end()),
                                 a.part.content_id, true});
      // An inline part is one the HTML shows by its content id.
      if (a.part.is_inline && a.part.content_id) g.body += "<img src=\"cid:" + *a.part.content_id + "\">";
    }
    g.snippet = m.header.snippet;
    fake->add_message(std::move(g));
  }
  auto tokens = std::make_shared<gmail::testing::FakeTokens>();
  gmail::Settings settings = fake->settings();
  settings.monotonic = std::make_shared<FastClock>();
  auto made = gmail::make_provider(tokens, gmail::Account{"acct", {}, 1},
                                   std::make_shared<gmail::testing::FixedClock>(box.now_ms), std::move(settings));
  if (!made) return nullptr;
  std::shared_ptr<Provider> provider = *made;
  // The fake lives as long as the provider the suite holds.
  return std::shared_ptr<Provider>(provider.get(), [provider, fake, tokens](Provider*) mutable {
    provider.reset();
    fake.reset();
  });
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Gmail, ProviderContract, ::testing::Values(ContractCase{"gmail", &make_gmail}), case_name);

}  // namespace velmorant::contract
