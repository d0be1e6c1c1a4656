// The seeded demo mailbox: threads drawn from one xorshift64* generator, dated back from now.
#include <fmt/format.h>

#include <algorithm>

#include "velmorant/store/demo/demo_content.hpp"
#include "velmorant/sync/fake_mailbox.hpp"

namespace velmorant::fake {
namespace {

// Fills a mailbox with threads whose content follows from the seed, the count and the clock's
// current time. seeded_mailbox takes its choices from one Draws generator, so the order and number
// of draws are part of the result: adding, dropping or swapping one changes everything drawn after
// it.
constexpr std::uint64_t kSeedMix = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kOutputMix = 0x2545F4914F6CDD1DULL;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::uint64_t kHalfYearSeconds = 15'552'000;

class Draws {
 public:
  // The low bit is forced on because a zero state would stay zero through every shift and xor.
  // Seed 0 therefore starts at state 1.
  explicit Draws(std::uint64_t seed) : state_((seed * kSeedMix) | 1) {}
  // One step; answers the output.
  std::uint64_t step() {
    std::uint64_t x = state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    state_ = x;
    return x * kOutputMix;
  }
  // The raw state without the output multiplication, so its low bits differ from those step()
  // returns. Callers advance with step() first and then read it.
  [[nodiscard]] std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace

MailAddress own_address() { return {fmt::format("me@{}", demo::kDomain), "Me"}; }

// A sender is picked by a draw modulo the list's size, so adding or reordering entries changes
// what a given seed produces.
const std::vector<MailAddress>& seed_senders() {
  // never destroyed: the core's threads may still use it while the process exits
  static const std::vector<MailAddress>& senders = *new std::vector<MailAddress>{
      {"hannah@northwind.example", "Hannah Lee"},
      {"marcus@northwind.example", "Marcus Reid"},
      {"sofia@brightline.example", "Sofia Alvarez"},
      {"sara@brightline.example", "سارة القاسم"},
      {"alerts@ci.example", "Build Alerts"},
  };
  return senders;
}

const std::vector<std::string>& seed_subjects() {
  // never destroyed: the core's threads may still use it while the process exits
  static const std::vector<std::string>& subjects = *new std::vector<std::string>{
      "Quarterly numbers", "Lunch on Thursday?",     "Contract draft v3",    "Your receipt",
      "مسودة العقد",       "اجتماع الأسبوع القادم", "Build failed on main", "Travel plans",
  };
  return subjects;
}

std::shared_ptr<Mailbox> seeded_mailbox(std::uint64_t seed, std::uint32_t count, std::shared_ptr<WallClock> clock) {
  auto mailbox = empty_mailbox(std::move(clock));
  const std::int64_t now = mailbox->now_ms();
  const auto& senders = seed_senders();
  const auto& subjects = seed_subjects();
  const MailAddress me = own_address();
  Draws draws(seed);
  auto locked = mailbox->lock();

  std::uint32_t i = 0;
  while (i < count) {
    draws.step();
    // The low two bits plus one give a thread of 1 to 4 messages, cut to what is left: with 8 of
    // 10 made, a draw of 4 becomes 2. For seed 0 the first step leaves state 33554433, so the size
    // is 2.
    const std::uint32_t size = std::min<std::uint32_t>(static_cast<std::uint32_t>(draws.state() & 3) + 1, count - i);
    draws.step();
    const std::string& subject = subjects[(draws.state() * 5) % subjects.size()];
    // Three of the ten remainders give the inbox. It is drawn once, so a whole thread shares one
    // folder.
    const std::string folder = draws.step() % 10 < 3 ? "inbox" : "archive";
    const std::int64_t start = now - static_cast<std::int64_t>(draws.step() % kHalfYearSeconds) * 1000;
    // The thread id uses the index of its first message: with seed 7, a thread starting at 4 is
    // "conv-7-4" and holds FAKE-7-4, FAKE-7-5 and so on.
    const std::uint32_t first = i;
    std::vector<std::string> earlier_ids;

    for (std::uint32_t j = 0; j < size; ++j) {
      const MailAddress& sender = senders[draws.step() % senders.size()];
      RemoteMessage m;
      m.remote_id = fmt::format("FAKE-{}-{}", seed, i);
      m.message_id = fmt::format("{}.{}@{}", i, seed, demo::kDomain);
      m.provider_thread_id = fmt::format("conv-{}-{}", seed, first);
      m.subject = j == 0 ? subject : "Re: " + subject;
      m.snippet = fmt::format("{} \u2014 message {}", subject, j + 1);
      m.containers = {folder};
      m.sender = sender;
      m.recipients = {me};
      // Replies follow an hour apart but may not lie in the future. In a thread begun 90 minutes
      // ago, the second is 30 minutes old and the third is held at now.
      m.date = std::min(now, start + static_cast<std::int64_t>(j) * kHourMs);
      if (j > 0) {
        // Each reply answers the message just before it and references all earlier ones, oldest
        // first.
        m.in_reply_to = earlier_ids.back();
        m.references = earlier_ids;
      }
      // Archived messages are read without a draw, so an inbox message uses up one draw more than
      // an archived one.
      m.read = folder == "archive" ? true : draws.step() % 3 == 0;
      m.flag_state = draws.step() % 15 == 0 ? kFlagFlagged : kFlagNone;
      draws.step();
      m.focused = (draws.state() & 3) != 0;
      // Must come before the message is moved into the store below, as the next reply needs this
      // id.
      earlier_ids.push_back(*m.message_id);
      locked.state.store(full_message(std::move(m)));
      ++i;
    }
  }
  locked.guard.unlock();
  return mailbox;
}

}  // namespace velmorant::fake
