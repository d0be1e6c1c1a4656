/*
 * Copies the contract suite's small mailbox into an empty demo mailbox whose clock stands at the
 * box's own time, so the age of a message is the same in both. The mailbox stays locked while it
 * is being filled.
 */
#include "support/fake_fixture.hpp"

namespace velmorant::fake::testing {

std::shared_ptr<Mailbox> mailbox_of(const contract::SmallMailbox& box) {
  auto mailbox = empty_mailbox(std::make_shared<FixedClock>(box.now_ms));
  auto locked = mailbox->lock();
  locked.state.folders = box.folders;
  locked.state.categories = box.labels;
  for (const auto& m : box.messages) {
    DemoMessage message;
    message.header = m.header;
    message.html = m.html;
    message.headers = m.headers;
    for (const auto& a : m.attachments) message.attachments.push_back({a.part, a.bytes});
    locked.state.store(std::move(message));
  }
  return mailbox;
}

std::shared_ptr<Provider> demo_provider_of(const contract::SmallMailbox& box) {
  return std::make_shared<FakeProvider>(mailbox_of(box));
}

}  // namespace velmorant::fake::testing
