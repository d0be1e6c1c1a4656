// The contract suite every provider runs: a parameterised GoogleTest suite over a factory that
// builds a provider holding a given small mailbox (folders, labels, messages with bodies and
// attachments). A provider's tests instantiate it with their own factory:
//
//   INSTANTIATE_TEST_SUITE_P(Demo, ProviderContract,
//                            ::testing::Values(contract::ContractCase{"demo", &make_demo}),
//                            contract::case_name);
//
// The suite only uses the contract's operations, so a provider behind a fake server runs it as
// the demo does. Where the contract leaves a choice (`size` may be absent; a feed may report a
// change as a whole record or as an update), the suite accepts either. A provider whose changes
// come as one account-wide feed is listed and followed through `account` (it refuses `delta` and
// `poll`); folder ids are the ones the provider's own catalogue gives each role, and where it has
// no archive folder (labels), archiving means leaving the inbox.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmorant/core/provider.hpp"
#include "velmorant/testing/run_task.hpp"

namespace velmorant::contract {

struct MailboxAttachment {
  RemoteAttachment part;
  std::vector<std::uint8_t> bytes;
};

struct MailboxMessage {
  RemoteMessage header;  // `containers` names the message's one folder
  std::string html;      // the body
  MessageHeaders headers;
  std::vector<MailboxAttachment> attachments;
};

// What the provider must hold when the factory hands it over.
struct SmallMailbox {
  std::int64_t now_ms = 0;  // the provider's clock
  std::vector<RemoteFolder> folders;
  std::vector<RemoteLabel> labels;
  std::vector<MailboxMessage> messages;
};

// The mailbox the suite uses: the six folders with roles, 60 unread messages in the Inbox dated
// within the last 30 days (so that a listing takes more than one page at the smallest page size
// in use), 3 read messages in Archive, one with a body and two attachments.
[[nodiscard]] SmallMailbox standard_mailbox();

// A new draft to "A Friend" <friend@example.org> with `subject` and one paragraph of `text`.
[[nodiscard]] OutgoingDraft plain_draft(std::string subject, std::string text);

using Factory = std::function<std::shared_ptr<Provider>(const SmallMailbox&)>;

struct ContractCase {
  std::string name;
  Factory make;
};

inline std::string case_name(const ::testing::TestParamInfo<ContractCase>& info) { return info.param.name; }

using velmorant::testing::run;

class ProviderContract : public ::testing::TestWithParam<ContractCase> {
 protected:
  void SetUp() override {
    mailbox_ = standard_mailbox();
    provider_ = GetParam().make(mailbox_);
    ASSERT_NE(provider_, nullptr);
    auto catalogue = run(provider_->folders(std::nullopt, 3));
    ASSERT_TRUE(catalogue.has_value()) << catalogue.error().display_text();
    provider_folders_ = catalogue->folders;
  }

  // The remote id of the folder with that role: the provider's, else the mailbox's; empty for the
  // archive of a provider without one.
  [[nodiscard]] std::string folder(ContainerRole role) const;
  [[nodiscard]] bool account_feed() const;
  // Whether a message's folders put it in the archive (for a provider without an archive folder:
  // it has left the inbox).
  [[nodiscard]] bool archived(const std::vector<std::string>& containers) const;
  // Lists the folder from no cursor until `Done`; gives the ids listed and the feed cursor.
  struct Listing {
    std::vector<std::string> ids;
    std::string feed_cursor;
    int pages = 0;
  };
  [[nodiscard]] Listing list_folder(const std::string& folder, bool full);
  // One step of the folder's feed (or of the account's): the ids it mentions and where it stands.
  struct FeedStep {
    std::vector<std::string> mentioned;
    PageCursor next;
  };
  [[nodiscard]] ProviderResult<FeedStep> feed(const std::string& folder, bool full, const std::string& cursor);

  SmallMailbox mailbox_;
  std::shared_ptr<Provider> provider_;
  std::vector<RemoteFolder> provider_folders_;
};

}  // namespace velmorant::contract
