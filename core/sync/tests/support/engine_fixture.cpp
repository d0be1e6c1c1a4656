/*
 * Gives each test its own folder, store and engine, with helpers that poll the engine's state or
 * query its store. SetUp makes the folder and calls open, which builds the store before the engine
 * that takes it; close lets go of them in the reverse order, and TearDown removes the folder only
 * after that. The clock and the log stay through a close, so a test can close and open again on
 * the same folder to see what a restart finds there.
 */
#include "support/engine_fixture.hpp"

#include <fmt/format.h>

#include <atomic>

#include "velmorant/store/foundation/read.hpp"
#include "velmorant/sync/fake_provider.hpp"

namespace velmorant::engine::testing {

// The check after the deadline catches a condition that came true during the last sleep, and makes
// `done` run once even with a limit of zero. Time is looked at only between calls, so a slow
// `done` can overrun the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return done();
}

void EngineFixture::SetUp() {
  static std::atomic<int> serial{0};
  // The process id separates test programs running side by side, the serial the tests within one
  // process. Process ids come round again, so a folder left under the same name is removed before
  // the store opens.
  dir_ = std::filesystem::temp_directory_path() /
         fmt::format("velmorant-engine-{}-{}", ::getpid(), serial.fetch_add(1));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  open();
}

void EngineFixture::TearDown() {
  close();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void EngineFixture::open() {
  auto clock = clock_;
  // The lambda holds its own shared pointer to the clock instead of `this`, so the clock lives as
  // long as the callback does.
  auto store = store::open(dir_, [clock] { return clock->now_ms(); });
  ASSERT_TRUE(store) << store.error().message;
  store_ = *store;
  auto engine = lib::new_engine(store_, EnginePorts{clock_, log_, nullptr});
  ASSERT_TRUE(engine) << engine.error().message;
  engine_ = std::move(*engine);
}

void EngineFixture::close() {
  engine_.reset();
  store_.reset();
}

EngineFixture::Demo EngineFixture::start_mailbox(std::shared_ptr<fake::Mailbox> mailbox, std::string address) {
  Demo demo;
  demo.mailbox = mailbox;
  demo.provider = std::make_shared<ScriptedProvider>(std::make_shared<fake::FakeProvider>(mailbox));
  fake::register_mailbox(address, mailbox);
  auto id = lib::add_demo_account_with_provider(*engine_, lib::demo_account_record(std::move(address), mailbox->capabilities()),
                                                demo.provider);
  EXPECT_TRUE(id) << (id ? "" : id.error().message);
  // EXPECT_TRUE doesn't leave the function, so after a failed add the caller still gets a Demo,
  // with account 0.
  demo.account = id ? *id : 0;
  return demo;
}

EngineFixture::Demo EngineFixture::start_demo(std::uint64_t seed, std::uint32_t count,
                                              std::optional<AccountCapabilities> capabilities) {
  auto mailbox = fake::seeded_mailbox(seed, count, clock_);
  if (capabilities) {
    // The capabilities are given when a mailbox is built, so another set needs a second mailbox,
    // filled from the seeded one. The inner block ends both locks before the new mailbox is handed
    // on.
    auto custom = std::make_shared<fake::Mailbox>(clock_, *capabilities);
    {
      auto from = mailbox->lock();
      auto to = custom->lock();
      to.state.folders = from.state.folders;
      to.state.categories = from.state.categories;
      for (const auto& [id, m] : from.state.messages()) to.state.store(m);
    }
    mailbox = custom;
  }
  return start_mailbox(mailbox, fmt::format("scripted-{}@{}", seed, kDemoMailDomain));
}

void EngineFixture::hold_catch_up() { engine_->shared->signals->catch_up_held.store(true); }

WorkerRef EngineFixture::worker(std::int64_t account) { return lib::worker_for(*engine_, account); }

bool EngineFixture::first_sync_done(std::int64_t account) {
  auto w = worker(account);
  // An account without a worker counts as not done, so polling may begin before the worker exists.
  if (!w) return false;
  PoisonGuard hold(w->status_lock);
  return w->status.first_sync_done;
}

void EngineFixture::wait_first_sync(std::int64_t account) {
  ASSERT_TRUE(eventually([&] { return first_sync_done(account); }));
}

std::int64_t EngineFixture::count(const std::string& sql) {
  auto v = read::with_reader(*store_->readers, [&](db::Connection& c) { return c.query_int64(sql); });
  if (!v) throw std::runtime_error(v.error().message + " in " + sql);
  return v->value_or(-1);
}

std::vector<std::string> EngineFixture::texts(const std::string& sql) {
  auto rows = read::with_reader(*store_->readers, [&](db::Connection& c) -> Result<std::vector<std::string>> {
    auto st = c.prepare_uncached(sql);
    if (!st) return std::unexpected(st.error());
    return db::collect_joined_rows(*st, "NULL");
  });
  if (!rows) throw std::runtime_error(rows.error().message + " in " + sql);
  return *rows;
}

std::size_t EngineFixture::fast_window_count(fake::Mailbox& mailbox) {
  const std::int64_t start = mailbox.now_ms() - fake::kFastWindowMs;
  auto locked = mailbox.lock();
  std::size_t n = 0;
  for (const auto& [id, m] : locked.state.messages()) n += m.header.date >= start ? 1 : 0;
  return n;
}

std::size_t EngineFixture::message_count(fake::Mailbox& mailbox) { return mailbox.lock().state.messages().size(); }

std::vector<std::string> EngineFixture::aggregate_problems() {
  std::vector<std::string> out;
  // Each query returns one line of text per offender: container 7 with total_count 5 but four
  // thread_container rows gives "container 7 counts". The dates are compared with IS NOT because
  // != yields NULL when one side is NULL, and a thread that lacks its last_msg_at would then pass
  // unnoticed.
  const char* checks[] = {
      "SELECT 'container ' || c.id || ' counts' FROM container c"
      " WHERE c.total_count != (SELECT count(*) FROM thread_container tc WHERE tc.container_id = c.id)"
      " OR c.unread_count != (SELECT count(*) FROM thread_container tc WHERE tc.container_id = c.id AND tc.unread = 1)"
      " ORDER BY c.id",
      "SELECT 'thread ' || t.id || ' aggregates' FROM thread t WHERE"
      " t.msg_count != (SELECT count(*) FROM message m WHERE m.thread_id = t.id)"
      " OR t.unread_count != (SELECT count(*) FROM message m WHERE m.thread_id = t.id AND m.is_read = 0)"
      " OR t.last_msg_at IS NOT (SELECT max(date) FROM message m WHERE m.thread_id = t.id) ORDER BY t.id",
      "SELECT 'thread ' || t.id || ' empty' FROM thread t"
      " WHERE NOT EXISTS (SELECT 1 FROM message m WHERE m.thread_id = t.id) ORDER BY t.id",
      "SELECT 'remote id ' || remote_id || ' stored ' || count(*) || ' times' FROM message"
      " GROUP BY account_id, remote_id HAVING count(*) > 1 ORDER BY 1",
  };
  for (const char* sql : checks) {
    for (auto& row : texts(sql)) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace velmorant::engine::testing
