// The seeded demo mailbox.
#include <gtest/gtest.h>

#include <map>

#include "support/fake_fixture.hpp"
#include "velmorant/sync/fake_mailbox.hpp"

namespace velmorant::fake {
namespace {

constexpr std::int64_t kNow = 1'780'000'000'000;

std::shared_ptr<Mailbox> seeded(std::uint64_t seed, std::uint32_t count, std::int64_t now = kNow) {
  return seeded_mailbox(seed, count, std::make_shared<testing::FixedClock>(now));
}

TEST(FakeSeed, CountZeroAndOne) {
  auto empty = seeded(7, 0);
  {
    auto locked = empty->lock();
    EXPECT_TRUE(locked.state.messages().empty());
    EXPECT_EQ(locked.state.sequence(), 1U);
    EXPECT_EQ(locked.state.folders, initial_folders());
  }
  auto one = seeded(7, 1);
  auto locked = one->lock();
  ASSERT_EQ(locked.state.messages().size(), 1U);
  const DemoMessage& m = locked.state.messages().begin()->second;
  EXPECT_EQ(m.header.remote_id, "FAKE-7-0");
  EXPECT_EQ(m.header.provider_thread_id, "conv-7-0");
  EXPECT_EQ(m.header.message_id, "0.7@studio.example");
  EXPECT_TRUE(m.header.references.empty());
  EXPECT_EQ(m.changed_sequence, 2U);
  EXPECT_EQ(locked.state.sequence(), 2U);
}

TEST(FakeSeed, SameSeedSameMailbox) {
  auto a = seeded(42, 300);
  auto b = seeded(42, 300);
  auto c = seeded(43, 300);
  auto la = a->lock();
  auto lb = b->lock();
  auto lc = c->lock();
  EXPECT_EQ(la.state.messages(), lb.state.messages());
  EXPECT_NE(la.state.messages(), lc.state.messages());
}

// The first draws of seed 1, worked out by hand from the generator's definition.
TEST(FakeSeed, FollowsTheGeneratorExactly) {
  std::uint64_t state = (1 * 0x9E3779B97F4A7C15ULL) | 1;
  const auto step = [&] {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
  };
  step();
  const std::uint32_t size = static_cast<std::uint32_t>(state & 3) + 1;
  step();
  const std::string subject = seed_subjects()[(state * 5) % 8];
  const std::string folder = step() % 10 < 3 ? "inbox" : "archive";
  const std::int64_t start = kNow - static_cast<std::int64_t>(step() % 15'552'000) * 1000;
  const MailAddress sender = seed_senders()[step() % 5];

  auto mailbox = seeded(1, 10);
  auto locked = mailbox->lock();
  const DemoMessage* first = locked.state.find("FAKE-1-0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->header.subject, subject);
  EXPECT_EQ(first->header.snippet, subject + " \u2014 message 1");
  EXPECT_EQ(first->header.containers, std::vector<std::string>{folder});
  EXPECT_EQ(first->header.date, start);
  EXPECT_EQ(first->header.sender, sender);
  EXPECT_EQ(first->html, "<p>" + subject + " \u2014 message 1</p>");
  // The thread's other messages are its replies.
  for (std::uint32_t j = 1; j < size; ++j) {
    const DemoMessage* reply = locked.state.find("FAKE-1-" + std::to_string(j));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->header.subject, "Re: " + subject);
    EXPECT_EQ(reply->header.provider_thread_id, "conv-1-0");
  }
}

TEST(FakeSeed, ThreadsFlagsAndDates) {
  auto mailbox = seeded(9, 3000);
  auto locked = mailbox->lock();
  const auto& messages = locked.state.messages();
  ASSERT_EQ(messages.size(), 3000U);
  std::map<std::string, std::vector<const DemoMessage*>> threads;
  int inbox = 0, inbox_read = 0, flagged = 0, focused = 0;
  for (const auto& [id, m] : messages) {
    EXPECT_LE(m.header.date, kNow);
    EXPECT_EQ(m.header.recipients, std::vector<MailAddress>{own_address()});
    EXPECT_EQ(m.headers.to, m.header.recipients);
    EXPECT_EQ(m.headers.in_reply_to, m.header.in_reply_to);
    EXPECT_FALSE(m.header.draft);
    EXPECT_FALSE(m.header.has_attachments);
    threads[*m.header.provider_thread_id].push_back(&m);
    const bool in_inbox = m.header.containers == std::vector<std::string>{"inbox"};
    if (!in_inbox) {
      EXPECT_TRUE(m.header.read) << id;
    }
    inbox += in_inbox;
    inbox_read += in_inbox && m.header.read;
    flagged += m.header.flag_state == kFlagFlagged;
    focused += m.header.focused.value();
  }
  for (auto& [thread, list] : threads) {
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->created_sequence < b->created_sequence; });
    const std::string first_number = thread.substr(thread.rfind('-') + 1);
    EXPECT_EQ(list.front()->header.remote_id, "FAKE-9-" + first_number);
    EXPECT_LE(list.size(), 4U);
    for (std::size_t j = 1; j < list.size(); ++j) {
      EXPECT_EQ(list[j]->header.date, std::min(kNow, list[0]->header.date + static_cast<std::int64_t>(j) * 3'600'000));
      EXPECT_EQ(list[j]->header.references.size(), j);
      EXPECT_EQ(list[j]->header.in_reply_to, list[j - 1]->header.message_id);
    }
  }
  // Three threads in ten are in the Inbox, a third of those read, one in fifteen flagged, three in
  // four focused (wide bounds: the draws are fixed, the proportions only roughly so).
  EXPECT_NEAR(inbox / 3000.0, 0.3, 0.06);
  EXPECT_NEAR(inbox_read / static_cast<double>(inbox), 1.0 / 3, 0.06);
  EXPECT_NEAR(flagged / 3000.0, 1.0 / 15, 0.02);
  EXPECT_NEAR(focused / 3000.0, 0.75, 0.04);
}

TEST(FakeSeed, SendersAndSubjects) {
  ASSERT_EQ(seed_senders().size(), 5U);
  EXPECT_EQ(seed_senders()[3].name, "سارة القاسم");
  EXPECT_EQ(seed_senders()[4].email.substr(0, 7), "alerts@");
  ASSERT_EQ(seed_subjects().size(), 8U);
  EXPECT_EQ(seed_subjects()[4], "مسودة العقد");
  EXPECT_EQ(own_address(), (MailAddress{"me@studio.example", "Me"}));
}

}  // namespace
}  // namespace velmorant::fake
