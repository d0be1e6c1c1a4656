// The demo provider at 100k messages, so that engine benchmarks over it measure the engine: a
// listing page of 512 deep in a folder, a feed call that finds the one latest change, and the
// seeding of a 100k-message mailbox. Each provider call runs to its end on one runtime.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <string>

#include "velmorant/sync/fake_mailbox.hpp"
#include "velmorant/sync/fake_provider.hpp"

namespace {

using namespace velmorant;

constexpr std::int64_t kNow = 1'780'000'000'000;
constexpr int kMessages = 100'000;

class FixedClock final : public WallClock {
 public:
  std::int64_t now_ms() const override { return kNow; }
};

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.restart();
  io.run();
  return result.get();
}

// 100k messages in the Inbox, one minute apart.
std::shared_ptr<fake::Mailbox> big_inbox() {
  auto mailbox = fake::empty_mailbox(std::make_shared<FixedClock>());
  auto locked = mailbox->lock();
  for (int i = 0; i < kMessages; ++i) {
    RemoteMessage h;
    h.remote_id = "m" + std::to_string(i);
    h.containers = {"inbox"};
    h.date = kNow - static_cast<std::int64_t>(i) * 60'000;
    h.subject = "Subject " + std::to_string(i % 97);
    h.snippet = "A short preview of message " + std::to_string(i);
    h.sender = MailAddress{"sender@example.org", "Sender"};
    h.recipients = {{"me@example.org", "Me"}};
    locked.state.store(fake::full_message(std::move(h)));
  }
  return mailbox;
}

void BM_FakeListingPage512(benchmark::State& state) {
  auto mailbox = big_inbox();
  fake::FakeProvider provider(mailbox);
  boost::asio::io_context io;
  const std::uint64_t snapshot = mailbox->lock().state.sequence();
  const std::string cursor = "fake:page:full:" + std::to_string(snapshot) + ":" + std::to_string(state.range(0)) +
                             ":" + std::to_string(kNow - fake::kFastWindowMs) + ":inbox";
  for (auto _ : state) {
    auto page = run(io, provider.delta("inbox", true, cursor, 3));
    if (!page || page->messages.size() != 512) {
      state.SkipWithError("the page did not hold 512 messages");
      return;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FakeListingPage512)->Arg(0)->Arg(50'000)->Arg(99'000)->Unit(benchmark::kMicrosecond);

void BM_FakeFeedOneChange(benchmark::State& state) {
  auto mailbox = big_inbox();
  fake::FakeProvider provider(mailbox);
  boost::asio::io_context io;
  if (!run(io, provider.apply({{"m50000", SetRead{true}}}, WritePermit::Change))) {
    state.SkipWithError("apply failed");
    return;
  }
  const std::uint64_t sequence = mailbox->lock().state.sequence();
  const std::string cursor = "fake:delta:full:" + std::to_string(sequence - 1) + ":" +
                             std::to_string(kNow - fake::kFastWindowMs) + ":inbox";
  for (auto _ : state) {
    auto page = run(io, provider.delta("inbox", true, cursor, 3));
    if (!page || page->messages.size() != 1) {
      state.SkipWithError("the feed did not find the one change");
      return;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FakeFeedOneChange)->Unit(benchmark::kMicrosecond);

void BM_FakeSeededMailbox(benchmark::State& state) {
  auto clock = std::make_shared<FixedClock>();
  for (auto _ : state) {
    auto mailbox = fake::seeded_mailbox(7, static_cast<std::uint32_t>(state.range(0)), clock);
    benchmark::DoNotOptimize(mailbox);
    state.PauseTiming();
    mailbox.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FakeSeededMailbox)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
