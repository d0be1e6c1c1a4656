// The runtime on Boost.Asio: one io_context run by two named threads, a thread pool for blocking
// work, strands for tasks, timers for the notifier.
#include "velmorant/sync/engine/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>
#include <thread>

#include "velmorant/store/foundation/writer.hpp"

namespace velmorant::engine {

namespace asio = boost::asio;

struct Runtime::Impl {
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(2);
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> thread_ids;  // fixed once started; read without a lock
  std::unique_ptr<asio::thread_pool> pool;
  std::mutex lock;  // shutdown against spawn
  std::atomic<bool> stopped{false};
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime::~Runtime() { shutdown(); }

Result<std::unique_ptr<Runtime>> Runtime::start(unsigned blocking_threads) {
  std::unique_ptr<Runtime> rt(new Runtime());
  Impl& impl = *rt->impl_;
  impl.guard.emplace(impl.io->get_executor());
  impl.pool = std::make_unique<asio::thread_pool>(std::max(1u, blocking_threads));
  try {
    for (int i = 0; i < 2; ++i) {
      impl.threads.emplace_back([&io = *impl.io] {
        pthread_setname_np(pthread_self(), "velmorant-sync");
        io.run();
      });
    }
  } catch (const std::system_error& e) {
    rt->shutdown();
    return std::unexpected(CoreError::store(e.what()));
  }
  for (const auto& t : impl.threads) impl.thread_ids.push_back(t.get_id());
  return rt;
}

void Runtime::spawn(std::function<Awaitable<void>()> task) {
  std::lock_guard hold(impl_->lock);
  if (impl_->stopped.load()) return;
  asio::co_spawn(asio::make_strand(*impl_->io), std::move(task), asio::detached);
}

bool Runtime::stopped() const { return impl_->stopped.load(); }

bool Runtime::owns_current_thread() const {
  const auto self = std::this_thread::get_id();
  for (const auto& id : impl_->thread_ids) {
    if (id == self) return true;
  }
  return impl_->pool && impl_->pool->get_executor().running_in_this_thread();
}

void Runtime::shutdown() {
  {
    std::lock_guard hold(impl_->lock);
    if (impl_->stopped.exchange(true)) return;
  }
  impl_->guard.reset();
  impl_->io->stop();
  bool on_own_thread = false;
  for (auto& t : impl_->threads) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      on_own_thread = true;
      t.detach();  // released from a task: this thread returns from run() on its own
    } else {
      t.join();
    }
  }
  // Blocking work already started finishes (a store job always answers); its completions are
  // queued on the stopped context.
  if (impl_->pool) impl_->pool->join();
  // Destroys every suspended task and every queued completion. A task cannot destroy the context
  // it runs on; then the tasks go with the runtime's last reference instead.
  if (!on_own_thread) impl_->io.reset();
}

Awaitable<std::optional<std::string>> Runtime::on_pool(std::function<void()> work) {
  std::function<Awaitable<std::optional<std::string>>()> on_pool_thread =
      [work = std::move(work)]() -> Awaitable<std::optional<std::string>> {
    try {
      work();
    } catch (...) {
      co_return jobs::failure_text(std::current_exception());
    }
    co_return std::nullopt;
  };
  auto spawned = asio::co_spawn(impl_->pool->get_executor(), std::move(on_pool_thread), asio::use_awaitable);
  co_return co_await std::move(spawned);
}

// ---- notifier ----

struct Notifier::Waiter {
  explicit Waiter(asio::any_io_executor ex) : executor(ex), timer(ex) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;
  bool woken = false;  // under the notifier's mutex
};

Notifier::Notifier() = default;
Notifier::~Notifier() = default;

void Notifier::notify() {
  std::vector<std::shared_ptr<Waiter>> wake;
  {
    std::lock_guard hold(mutex_);
    if (waiters_.empty()) {
      stored_ = true;
      return;
    }
    wake.swap(waiters_);
    for (auto& w : wake) w->woken = true;
  }
  // The timer is touched only on the waiter's strand, after the waiting task has suspended.
  for (auto& w : wake) asio::post(w->executor, [w] { w->timer.cancel(); });
}

bool Notifier::has_stored() const {
  std::lock_guard hold(mutex_);
  return stored_;
}

bool Notifier::has_waiters() const {
  std::lock_guard hold(mutex_);
  return !waiters_.empty();
}

Awaitable<bool> wait_or_wake(Notifier& notifier, std::chrono::nanoseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Notifier::Waiter>(ex);
  {
    std::lock_guard hold(notifier.mutex_);
    if (notifier.stored_) {
      notifier.stored_ = false;
      co_return true;
    }
    waiter->timer.expires_after(std::max(limit, std::chrono::nanoseconds(0)));
    notifier.waiters_.push_back(waiter);
  }
  // Takes the waiter off the list however the wait ends, also when the task is destroyed while
  // it waits (runtime shutdown), so that no wake ever reaches a destroyed task's strand.
  struct Unlist {
    Notifier& n;
    std::shared_ptr<Notifier::Waiter> w;
    ~Unlist() {
      std::lock_guard hold(n.mutex_);
      std::erase(n.waiters_, w);
    }
  } unlist{notifier, waiter};
  boost::system::error_code ignored;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::lock_guard hold(notifier.mutex_);
  co_return waiter->woken;
}

Awaitable<void> sleep_for(std::chrono::nanoseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::max(delay, std::chrono::nanoseconds(0)));
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace velmorant::engine
