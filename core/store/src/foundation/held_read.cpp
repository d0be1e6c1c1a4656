#include "velmorant/store/foundation/held_read.hpp"

#include <atomic>
#include <string_view>
#include <utility>

namespace velmorant::read {
namespace {

// Connections `HeldRead::begin` opened on its caller's thread.
std::atomic<std::uint64_t> opened_by_begin{0};

// Held reads are a list's keys read at its opening: one scan of an index, once. Through a memory
// map the kernel maps the neighbours of every page the scan faults in (64 KB around each), and
// they stay in the program's resident set for as long as the connection lives; without a map the
// pages go through a small cache of the connection's own and stay in the system's file cache only.
constexpr std::string_view kNoMap = "PRAGMA mmap_size = 0; PRAGMA cache_size = -512;";

Result<std::unique_ptr<db::Connection>> open_spare(const ReaderPool& pool) {
  auto opened = open_reader(pool.db_path);
  if (!opened) return std::unexpected(opened.error());
  if (auto st = (*opened)->exec(kNoMap); !st) return std::unexpected(st.error());
  share_pool_health(pool, **opened);
  return opened;
}

void end_preparing(ReaderPool::Spares& spares) {
  {
    PoisonGuard guard(spares.lock);
    spares.preparing = false;
  }
  spares.prepared.notify_all();
}

}  // namespace

void expect_prepared_held_read(ReaderPool& pool) {
  if (!pool.spares) return;
  PoisonGuard guard(pool.spares->lock);
  pool.spares->preparing = true;
}

void cancel_prepared_held_read(ReaderPool& pool) {
  if (pool.spares) end_preparing(*pool.spares);
}

void prepare_held_read(ReaderPool& pool) {
  if (!pool.spares) return;
  struct EndPreparing {
    ReaderPool::Spares& spares;
    ~EndPreparing() { end_preparing(spares); }
  } end{*pool.spares};
  if (pool.db_path.empty()) return;
  {
    PoisonGuard guard(pool.spares->lock);
    if (guard.poisoned() || !pool.spares->conns.empty()) return;
  }
  auto conn = open_spare(pool);
  // A statement naming a table reads the schema; the one a list's opening prepares next is then
  // only parsed.
  if (!conn || !(*conn)->exec("SELECT 1 FROM account WHERE 0")) return;
  PoisonGuard guard(pool.spares->lock);
  if (guard.poisoned() || pool.spares->conns.size() >= HeldRead::kSpareConnections) return;
  pool.spares->conns.push_back(std::move(*conn));
}

Result<std::optional<HeldRead>> HeldRead::begin_on_idle(const std::shared_ptr<ReaderPool>& pool) {
  if (!pool || pool->db_path.empty() || !pool->spares) return std::unexpected(CoreError::store("store is closed"));
  std::unique_ptr<db::Connection> conn;
  {
    PoisonGuard guard(pool->spares->lock);
    // The one being opened ahead comes no later than a second one opened here would.
    auto& spares = *pool->spares;
    spares.prepared.wait(guard.lock(), [&] { return !spares.preparing || !spares.conns.empty(); });
    if (!guard.poisoned() && !pool->spares->conns.empty()) {
      conn = std::move(pool->spares->conns.back());
      pool->spares->conns.pop_back();
    }
  }
  if (!conn) return std::optional<HeldRead>{};
  if (auto st = conn->exec("BEGIN"); !st) return std::unexpected(st.error());
  return std::optional<HeldRead>(HeldRead(pool->spares, std::move(conn)));
}

Result<HeldRead> HeldRead::begin(const std::shared_ptr<ReaderPool>& pool) {
  auto idle = begin_on_idle(pool);
  if (!idle) return std::unexpected(idle.error());
  if (*idle) return std::move(**idle);
  auto opened = open_spare(*pool);
  if (!opened) return std::unexpected(opened.error());
  opened_by_begin.fetch_add(1, std::memory_order_relaxed);
  if (auto st = (*opened)->exec("BEGIN"); !st) return std::unexpected(st.error());
  return HeldRead(pool->spares, std::move(*opened));
}

std::uint64_t HeldRead::connections_opened() { return opened_by_begin.load(std::memory_order_relaxed); }

HeldRead& HeldRead::operator=(HeldRead&& other) noexcept {
  if (this != &other) {
    end();
    spares_ = std::move(other.spares_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

HeldRead::~HeldRead() { end(); }

void HeldRead::end() noexcept {
  if (!conn_) return;
  std::unique_ptr<db::Connection> conn = std::move(conn_);
  if (conn->in_transaction() && !conn->exec("ROLLBACK")) return;  // a connection that cannot end it is closed
  if (!spares_) return;
  PoisonGuard guard(spares_->lock);
  if (guard.poisoned() || spares_->conns.size() >= kSpareConnections) return;
  spares_->conns.push_back(std::move(conn));
}

}  // namespace velmorant::read
