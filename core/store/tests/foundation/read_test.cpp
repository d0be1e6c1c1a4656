#include "velmorant/store/foundation/read.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/runtime_support.hpp"

namespace velmorant {
namespace {

using runtime_testing::TempDir;

// A pool of `n` read-only connections on one scratch database. Each connection answers
// "SELECT slot FROM whoami" with its own slot number (a temporary table of its own).
class ScratchPool {
 public:
  explicit ScratchPool(int n) {
    path_ = (dir_.path() / "pool.sqlite").string();
    writer_ = runtime_testing::open_scratch_db(path_);
    auto st = writer_->exec(
        "INSERT INTO item(id, label, at) VALUES (1, 'one', 10), (2, 'two', -5), (3, 'three', NULL)");
    if (!st) throw std::runtime_error(st.error().message);
    for (int i = 0; i < n; ++i) {
      auto conn = db::Connection::open(path_, db::OpenMode::ReadOnly);
      if (!conn) throw std::runtime_error(conn.error().message);
      auto who = (*conn)->exec("CREATE TEMP TABLE whoami(slot INTEGER); INSERT INTO whoami VALUES (" +
                               std::to_string(i) + ")");
      if (!who) throw std::runtime_error(who.error().message);
      auto slot = std::make_unique<ReaderSlot>();
      slot->conn = std::move(*conn);
      pool.slots.push_back(std::move(slot));
    }
  }

  ReaderPool pool;

 private:
  TempDir dir_;
  std::string path_;
  std::unique_ptr<db::Connection> writer_;
};

Result<std::int64_t> whoami(db::Connection& conn) {
  auto v = conn.query_int64("SELECT slot FROM whoami");
  if (!v) return std::unexpected(v.error());
  return v->value_or(-1);
}

TEST(ReaderPool, ReadsTakeTheFirstFreeSlot) {
  ScratchPool p(4);
  // One read after another: always the same connection (its map already holds what it read).
  std::vector<std::int64_t> seen;
  for (int i = 0; i < 4; ++i) {
    auto r = read::with_reader(p.pool, whoami);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    seen.push_back(*r);
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 0, 0, 0}));
  // Busy slots are skipped: the first free one after them runs the read.
  struct Case {
    std::vector<int> busy;
    std::int64_t expected;
  };
  for (const Case& c : {Case{{0}, 1}, Case{{0, 1}, 2}, Case{{1, 2}, 0}, Case{{0, 1, 2}, 3}}) {
    std::vector<std::unique_lock<std::mutex>> held;
    for (int slot : c.busy) held.emplace_back(p.pool.slots[slot]->lock.raw());
    auto r = read::with_reader(p.pool, whoami);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.expected) << "busy: " << c.busy.size();
  }
}

TEST(ReaderPool, AFullPoolWaitsOnASlotTakenInTurn) {
  ScratchPool p(4);
  std::vector<std::unique_lock<std::mutex>> held;
  for (auto& slot : p.pool.slots) held.emplace_back(slot->lock.raw());
  // Every slot busy: the first waiting read waits for slot 0, the next for slot 1.
  for (std::int64_t turn = 0; turn < 2; ++turn) {
    auto waiting = std::async(std::launch::async, [&] { return read::with_reader(p.pool, whoami); });
    while (p.pool.counter.load() < static_cast<std::uint64_t>(turn + 1)) std::this_thread::yield();
    held[turn].unlock();
    auto r = waiting.get();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, turn);
    held[turn].lock();
  }
}

TEST(ReaderPool, AReadWaitsForTheWarmUpsStepOnTheFirstSlotInsteadOfTakingAnother) {
  ScratchPool p(4);
  std::promise<void> entered;
  std::promise<void> go;
  auto step = std::async(std::launch::async, [&] {
    return read::with_first_reader(p.pool, [&](db::Connection& conn) {
      entered.set_value();
      go.get_future().wait();
      return whoami(conn);
    });
  });
  entered.get_future().wait();
  EXPECT_EQ(p.pool.slots[0]->warming.load(), 1);
  // Slot 0 is taken by the step: the read waits for it, where a read holding it sends the next
  // one to slot 1 (ReadsTakeTheFirstFreeSlot).
  auto reading = std::async(std::launch::async, [&] { return read::with_reader(p.pool, whoami); });
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  go.set_value();
  auto stepped = step.get();
  ASSERT_TRUE(stepped.has_value()) << stepped.error().message;
  EXPECT_EQ(*stepped, 0);
  auto r = reading.get();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(p.pool.slots[0]->warming.load(), 0);
  // A step waits for a read that holds the first slot, and runs there.
  std::unique_lock<std::mutex> busy0(p.pool.slots[0]->lock.raw());
  auto later = std::async(std::launch::async, [&] { return read::with_first_reader(p.pool, whoami); });
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  busy0.unlock();
  auto after = later.get();
  ASSERT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(*after, 0);
}

TEST(ReaderPool, PoisonedSlotIsSkippedAndFailsOnlyTheReadThatWaitsOnIt) {
  ScratchPool p(3);
  // An exception escaping a read poisons its slot; an error result does not.
  EXPECT_THROW((void)read::with_reader(p.pool, [](db::Connection&) -> Result<int> { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(p.pool.slots[0]->lock.poisoned());
  (void)read::with_reader(p.pool, [](db::Connection&) -> Result<int> { return std::unexpected(CoreError::not_found()); });
  EXPECT_FALSE(p.pool.slots[1]->lock.poisoned());

  // Slot 0 is poisoned: reads run on slot 1, or on slot 2 while slot 1 is busy.
  EXPECT_EQ(*read::with_reader(p.pool, whoami), 1);
  {
    std::unique_lock<std::mutex> busy1(p.pool.slots[1]->lock.raw());
    EXPECT_EQ(*read::with_reader(p.pool, whoami), 2);
  }

  // With slots 1 and 2 busy and slot 0 poisoned, a read whose turn is slot 1 waits there and runs
  // once it is released.
  {
    p.pool.counter.store(1);
    std::unique_lock<std::mutex> busy1(p.pool.slots[1]->lock.raw());
    std::unique_lock<std::mutex> busy2(p.pool.slots[2]->lock.raw());
    auto waiting = std::async(std::launch::async, [&] { return read::with_reader(p.pool, whoami); });
    while (p.pool.counter.load() < 2) std::this_thread::yield();
    busy1.unlock();
    EXPECT_EQ(*waiting.get(), 1);
  }
  // When the slot the read waits on is the poisoned one, the read fails.
  p.pool.counter.store(3);  // turn at slot 0
  std::unique_lock<std::mutex> busy1(p.pool.slots[1]->lock.raw());
  std::unique_lock<std::mutex> busy2(p.pool.slots[2]->lock.raw());
  auto r = read::with_reader(p.pool, whoami);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CoreError::store("reader lock poisoned"));
}

TEST(ReaderPool, GenericCountAndPairReads) {
  ScratchPool p(2);
  struct CountCase {
    const char* name;
    const char* sql;
    std::int64_t arg;
    std::optional<std::uint64_t> expected;  // none: fails
  };
  const CountCase cases[] = {
      {"plain count", "SELECT count(*) FROM item WHERE id >= ?1", 2, 2},
      {"negative value counts as zero", "SELECT at FROM item WHERE id = ?1", 2, 0},
      {"no row fails", "SELECT at FROM item WHERE id = ?1", 99, std::nullopt},
      {"NULL fails", "SELECT at FROM item WHERE id = ?1", 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = read::query_count(p.pool, c.sql, c.arg);
    ASSERT_EQ(n.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*n, *c.expected);
    }
  }

  auto pairs = read::query_id_remote_pairs(p.pool, "SELECT id, label FROM item WHERE id <= ?1 ORDER BY id", 2);
  ASSERT_TRUE(pairs.has_value()) << pairs.error().message;
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::int64_t, std::string>>{{1, "one"}, {2, "two"}}));
  auto with_null = read::query_id_remote_pairs(p.pool, "SELECT id, NULL FROM item ORDER BY id");
  EXPECT_FALSE(with_null.has_value());
}

TEST(TextHelpers, UnlessSame) {
  using O = std::optional<std::string>;
  EXPECT_EQ(text::unless_same(O("a"), O("a")), std::nullopt);
  EXPECT_EQ(text::unless_same(O("a"), std::nullopt), O("a"));
  EXPECT_EQ(text::unless_same(O("a"), O("A")), O("a"));
  EXPECT_EQ(text::unless_same(std::nullopt, O("a")), std::nullopt);
}

}  // namespace
}  // namespace velmorant
