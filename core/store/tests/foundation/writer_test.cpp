#include "velmorant/store/foundation/writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/runtime_support.hpp"

namespace velmorant {
namespace {

using runtime_testing::ScratchWriter;

// Holds the writer thread inside a job until `open()` is called, so that a test can queue jobs
// behind it and see in which order they run.
class Gate {
 public:
  void block(Writer& w) {
    auto entered = std::make_shared<std::promise<void>>();
    auto entered_future = entered->get_future();
    auto status = writer::submit(*w.queue, false, [this, entered](db::Connection&) {
      entered->set_value();
      released_.wait();
    });
    ASSERT_TRUE(status.has_value());
    entered_future.wait();
  }
  void open() { released_.count_down(); }

 private:
  std::latch released_{1};
};

// Submits a raw job that appends `name` to `order` and reports when it ran.
std::future<void> record(Writer& w, bool background, std::string name, std::vector<std::string>& order) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  auto status = writer::submit(*w.queue, background, [&order, name, done](db::Connection&) {
    order.push_back(name);
    done->set_value();
  });
  EXPECT_TRUE(status.has_value());
  return future;
}

TEST(Writer, InteractiveLaneRunsStrictlyBeforeBackgroundAndEachLaneKeepsItsOrder) {
  ScratchWriter s;
  Gate gate;
  gate.block(s.writer);
  std::vector<std::string> order;  // written only on the writer thread, read after the futures
  std::vector<std::future<void>> done;
  done.push_back(record(s.writer, true, "b1", order));
  done.push_back(record(s.writer, false, "i1", order));
  done.push_back(record(s.writer, true, "b2", order));
  done.push_back(record(s.writer, false, "i2", order));
  done.push_back(record(s.writer, false, "i3", order));
  gate.open();
  for (auto& f : done) f.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"i1", "i2", "i3", "b1", "b2"}));
}

TEST(Writer, BackgroundJobWaitsWhileInteractiveJobsKeepArriving) {
  ScratchWriter s;
  std::vector<std::string> order;
  Gate gate;
  gate.block(s.writer);
  auto background = record(s.writer, true, "background", order);
  // Each interactive job queues the next one from the writer thread, so the interactive lane is
  // never empty until the chain ends.
  std::function<void(int)> chain = [&](int left) {
    auto status = writer::submit(*s.writer.queue, false, [&, left](db::Connection&) {
      order.push_back("i" + std::to_string(left));
      if (left > 1) chain(left - 1);
    });
    ASSERT_TRUE(status.has_value());
  };
  chain(4);
  gate.open();
  background.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"i4", "i3", "i2", "i1", "background"}));
}

TEST(Writer, TellsWhetherAnInteractiveJobWasQueuedWithinAWindow) {
  using namespace std::chrono_literals;
  ScratchWriter s;
  WriterQueue& queue = *s.writer.queue;
  EXPECT_FALSE(writer::interactive_within(queue, 1h));
  // Background jobs do not count.
  ASSERT_TRUE(writer::call(s.writer, true, [](WriteTx&) -> Status { return {}; }));
  EXPECT_FALSE(writer::interactive_within(queue, 1h));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(writer::call(s.writer, false, [](WriteTx&) -> Status { return {}; }));
  const auto after = std::chrono::steady_clock::now();
  EXPECT_TRUE(writer::interactive_within(queue, 0ns, before));
  EXPECT_TRUE(writer::interactive_within(queue, 2s, after + 2s - (after - before)));
  EXPECT_FALSE(writer::interactive_within(queue, 2s, after + 2s + 1ns));
}

TEST(Writer, TheStoresOwnInteractiveWorkGoesFirstWithoutCountingAsAUsersWrite) {
  using namespace std::chrono_literals;
  ScratchWriter s;
  WriterQueue& queue = *s.writer.queue;
  Gate gate;
  gate.block(s.writer);
  queue.last_interactive.store(0);  // the gate's own job is not what is looked at
  std::vector<std::string> order;  // written only on the writer thread, read after the jobs ended
  auto background = record(s.writer, true, "background", order);
  auto own = std::async(std::launch::async, [&] {
    return writer::call(
        s.writer, false,
        [&](WriteTx&) -> Status {
          order.push_back("own");
          return {};
        },
        nullptr, writer::Interactive::own_work);
  });
  // Queued, but held behind the gate.
  while (!writer::interactive_waiting(queue)) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(writer::interactive_within(queue, 1h));
  gate.open();
  ASSERT_TRUE(own.get().has_value());
  background.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"own", "background"}));
  EXPECT_FALSE(writer::interactive_within(queue, 1h));
  // A user's write marks the window.
  ASSERT_TRUE(writer::call(s.writer, false, [](WriteTx&) -> Status { return {}; }));
  EXPECT_TRUE(writer::interactive_within(queue, 1h));
}

TEST(Writer, AJobsWriterTimeLeavesOutItsWaitInTheQueueAndCoversItsOwnWork) {
  using namespace std::chrono_literals;
  ScratchWriter s;
  Gate gate;
  gate.block(s.writer);
  // Queued behind a job that holds the writer for a while: the wait is not the job's time.
  std::chrono::nanoseconds quick{-1};
  auto queued = std::async(std::launch::async, [&] {
    return writer::call(s.writer, true, [](WriteTx&) -> Status { return {}; }, &quick);
  });
  std::this_thread::sleep_for(300ms);
  gate.open();
  ASSERT_TRUE(queued.get().has_value());
  EXPECT_GE(quick.count(), 0);
  EXPECT_LT(quick, 300ms);
  // A job that works 30 ms, and one that fails after 30 ms, report at least that.
  for (bool fails : {false, true}) {
    std::chrono::nanoseconds slow{0};
    auto r = writer::call(s.writer, false, [fails](WriteTx&) -> Status {
      std::this_thread::sleep_for(30ms);
      if (fails) return std::unexpected(CoreError::store("refused"));
      return {};
    }, &slow);
    EXPECT_EQ(r.has_value(), !fails);
    EXPECT_GE(slow, 30ms);
  }
}

TEST(Writer, CommittedJobRepliesItsValueAndReadsNowOnce) {
  std::atomic<std::int64_t> ticks{100};
  ScratchWriter s([&] { return ticks.fetch_add(1); });
  auto r = writer::call(s.writer, false, [](WriteTx& tx) -> Result<std::int64_t> {
    for (const char* label : {"a", "b", "c"}) {
      if (auto st = tx.conn.execute("INSERT INTO item(label, at) VALUES (?1, ?2)", label, tx.now); !st) {
        return std::unexpected(st.error());
      }
    }
    return tx.conn.last_insert_rowid();
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(s.count("SELECT count(DISTINCT at) FROM item"), 1);
  EXPECT_EQ(s.count("SELECT min(at) FROM item"), 100);
  EXPECT_EQ(ticks.load(), 101);  // the clock was read once, when the transaction began
}

TEST(Writer, AJobWhoseTransactionEndedEarlyWritesNothingMore) {
  ScratchWriter s;
  struct Case {
    const char* name;
    bool write_after;  // the job goes on writing after its transaction ended
    const char* message;
  };
  const Case cases[] = {
      {"writes after the end", true, "the transaction ended before its job did"},
      {"returns right after the end", false, "the transaction ended before its job did"},
  };
  for (const Case& c : cases) {
    auto r = writer::call(s.writer, false, [&](WriteTx& tx) -> Status {
      if (auto st = tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "before"); !st) return st;
      // The transaction ends under the job, as SQLite may end it after a full disk.
      if (auto st = tx.conn.exec("ROLLBACK"); !st) return st;
      if (c.write_after) (void)tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "after");
      tx.container_changed(1);
      return {};
    });
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), CoreError::store(c.message)) << c.name;
    EXPECT_EQ(s.count("SELECT count(*) FROM item"), 0) << c.name;
    EXPECT_TRUE(s.notified().empty()) << c.name;
  }
  // The next job runs as usual.
  auto next = writer::call(s.writer, false, [](WriteTx& tx) -> Status {
    return tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "next");
  });
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(s.count("SELECT count(*) FROM item"), 1);
}

TEST(Writer, FailingJobRollsBackNotifiesNobodyAndItsErrorReachesTheCaller) {
  ScratchWriter s;
  auto r = writer::call(s.writer, false, [](WriteTx& tx) -> Result<int> {
    if (auto st = tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "half"); !st) {
      return std::unexpected(st.error());
    }
    tx.container_changed(1);
    tx.outbox_changed = true;
    // The second statement breaks a constraint half way through the job.
    auto st = tx.conn.execute("INSERT INTO item(label) VALUES (?1)", db::null);
    if (!st) return std::unexpected(st.error());
    return 0;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CoreError::store("NOT NULL constraint failed: item.label"));
  EXPECT_EQ(s.count("SELECT count(*) FROM item"), 0);
  EXPECT_TRUE(s.notified().empty());

  // An operation's own error kind passes through unchanged, and the next job starts clean.
  auto missing = writer::call(s.writer, false, [](WriteTx& tx) -> Result<int> {
    EXPECT_TRUE(tx.conn.in_transaction());
    return std::unexpected(CoreError::not_found());
  });
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  auto next = writer::call(s.writer, false, [](WriteTx& tx) -> Result<int> {
    auto st = tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "after");
    if (!st) return std::unexpected(st.error());
    return 1;
  });
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(s.count("SELECT count(*) FROM item"), 1);
}

TEST(Writer, ExceptionInAJobIsAnsweredAsAnUnexpectedFailureRollsBackAndTheWriterGoesOn) {
  ScratchWriter s;
  auto r = writer::call(s.writer, false, [](WriteTx& tx) -> Result<int> {
    (void)tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "lost");
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CoreError::store("write failed unexpectedly: boom"));
  EXPECT_TRUE(s.notified().empty());

  auto next = writer::call(s.writer, true, [](WriteTx& tx) -> Result<bool> {
    auto st = tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "kept");
    if (!st) return std::unexpected(st.error());
    return tx.conn.in_transaction();
  });
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_TRUE(*next);
  EXPECT_EQ(s.count("SELECT count(*) FROM item"), 1);
  EXPECT_EQ(s.count("SELECT count(*) FROM item WHERE label = 'kept'"), 1);
}

TEST(Writer, CommitFailureRollsBackAndNotifiesNobody) {
  ScratchWriter s;
  auto r = writer::call(s.writer, false, [](WriteTx& tx) -> Status {
    if (auto st = tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "orphan's neighbour"); !st) return st;
    tx.changes.threads.insert(1);
    // Checked only when the transaction commits.
    return tx.conn.execute("INSERT INTO link(item_id) VALUES (?1)", 999);
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CoreError::store("FOREIGN KEY constraint failed"));
  EXPECT_TRUE(s.notified().empty());
  EXPECT_EQ(s.count("SELECT count(*) FROM item"), 0);
  auto next = writer::call(s.writer, false, [](WriteTx& tx) -> Status {
    return tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "next");
  });
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(s.count("SELECT count(*) FROM item"), 1);
}

TEST(Writer, BeginFailureCarriesSqliteTextAndSkipsTheBody) {
  ScratchWriter s;
  // Another connection holds the write lock; the writer connection has no busy timeout here.
  auto other = db::Connection::open(s.db_path, db::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE((*other)->exec("BEGIN IMMEDIATE").has_value());
  bool ran = false;
  auto r = writer::call(s.writer, false, [&](WriteTx&) -> Result<int> {
    ran = true;
    return 1;
  });
  ASSERT_TRUE((*other)->exec("ROLLBACK").has_value());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_busy());
  EXPECT_EQ(r.error(), CoreError::store("database is locked", StoreFailure::Busy));
  EXPECT_FALSE(ran);
}

struct SummaryCase {
  const char* name;
  bool background;
  std::function<void(WriteTx&)> touch;
  bool notified;
  ChangeSummary expected;
};

TEST(Writer, NotifierGetsTheSummaryAfterCommitAndBeforeTheReply) {
  const std::vector<SummaryCase> cases = {
      {"nothing touched", false, [](WriteTx&) {}, false, {}},
      {"nothing touched in the background", true, [](WriteTx&) {}, false, {}},
      {"container and its account", false,
       [](WriteTx& tx) {
         tx.container_changed(7);
         tx.container_changed(7);
       },
       true, ChangeSummary{{7}, {70}, {}, {}, false, false, false}},
      {"deleted container keeps no account", false,
       [](WriteTx& tx) {
         (void)tx.conn.execute("DELETE FROM container WHERE id = ?1", 8);
         tx.container_changed(8);
       },
       true, ChangeSummary{{8}, {}, {}, {}, false, false, false}},
      {"outbox mark copied at commit", true, [](WriteTx& tx) { tx.outbox_changed = true; }, true,
       ChangeSummary{{}, {}, {}, {}, true, true, false}},
      {"threads from the background lane", true, [](WriteTx& tx) { tx.changes.threads.insert(3); }, true,
       ChangeSummary{{}, {}, {3}, {}, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchWriter s;
    ASSERT_TRUE(writer::call(s.writer, false, [](WriteTx& tx) -> Status {
                  return tx.conn.exec("INSERT INTO container(id, account_id) VALUES (7, 70), (8, 80)");
                }).has_value());
    s.notified();
    std::atomic<bool> replied{false};
    std::atomic<bool> saw_reply_early{false};
    std::atomic<std::int64_t> visible{-1};
    s.on_notify = [&](const ChangeSummary&) {
      saw_reply_early = replied.load();
      visible = s.count("SELECT count(*) FROM item WHERE label = 'mark'");
    };
    auto r = writer::call(s.writer, c.background, [&](WriteTx& tx) -> Status {
      if (auto st = tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "mark"); !st) return st;
      c.touch(tx);
      return {};
    });
    replied = true;
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto got = s.notified();
    if (!c.notified) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.expected);
    EXPECT_FALSE(saw_reply_early.load());
    EXPECT_EQ(visible.load(), 1);  // the notifier runs after COMMIT
  }
}

TEST(Writer, CloseRunsQueuedJobsThenRefusesNewOnes) {
  auto s = std::make_unique<ScratchWriter>();
  Gate gate;
  gate.block(s->writer);
  std::vector<std::string> order;
  std::vector<std::future<void>> done;
  done.push_back(record(s->writer, true, "b1", order));
  done.push_back(record(s->writer, false, "i1", order));
  done.push_back(record(s->writer, true, "b2", order));

  std::thread closer([&] { thread::join_store_thread(s->writer); });
  for (;;) {
    PoisonGuard guard(s->writer.queue->lock);
    if (s->writer.queue->closed) break;
    guard.unlock();
    std::this_thread::yield();
  }
  // Draining: a new job is refused at once and its caller never waits.
  auto refused = writer::call(s->writer, false, [](WriteTx&) -> Result<int> { return 1; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CoreError::store("store is closed"));
  bool destroyed_unrun = false;
  {
    struct Flag {
      bool* set;
      ~Flag() { *set = true; }
    };
    auto flag = std::make_shared<Flag>(&destroyed_unrun);
    auto st = writer::submit(*s->writer.queue, true, [flag](db::Connection&) {});
    EXPECT_FALSE(st.has_value());
  }
  EXPECT_TRUE(destroyed_unrun);

  gate.open();
  closer.join();
  for (auto& f : done) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"i1", "b1", "b2"}));
  // The write-ahead log was folded into the database file before the connection closed.
  std::error_code ec;
  auto wal = std::filesystem::file_size(s->db_path + "-wal", ec);
  EXPECT_TRUE(ec || wal == 0);
}

TEST(Writer, PoisonedQueueLockRefusesSubmitsAndStopsTheWriter) {
  ScratchWriter s;
  s.writer.queue->lock.poison();
  auto r = writer::call(s.writer, false, [](WriteTx&) -> Result<int> { return 1; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CoreError::store("writer lock poisoned"));
  // Joining still returns: the writer sees the poisoned lock once woken and stops.
  thread::join_store_thread(s.writer);
}

TEST(Writer, FailureTextOfWhatAJobThrows) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::string want;
  };
  const Case cases[] = {
      {"exception", std::make_exception_ptr(std::logic_error("bad index")), "bad index"},
      {"string", std::make_exception_ptr(std::string("lost row")), "lost row"},
      {"literal", std::make_exception_ptr("no disk"), "no disk"},
      {"integer", std::make_exception_ptr(42), "a failure that carries no text"},
      {"nothing", std::exception_ptr{}, "a failure that carries no text"},
  };
  for (const Case& c : cases) EXPECT_EQ(jobs::failure_text(c.failure), c.want) << c.name;

  // A status job that throws something without text answers the same way and writes nothing.
  ScratchWriter s;
  auto r = writer::call(s.writer, true, [](WriteTx& tx) -> Status {
    (void)tx.conn.execute("INSERT INTO item(label) VALUES (?1)", "lost");
    throw 7;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CoreError::store("write failed unexpectedly: a failure that carries no text"));
  EXPECT_EQ(s.count("SELECT count(*) FROM item"), 0);
}

}  // namespace
}  // namespace velmorant
