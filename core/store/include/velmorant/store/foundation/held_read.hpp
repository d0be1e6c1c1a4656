// A read transaction kept open across calls and threads: what it reads first and what it reads
// later come from the same state of the database, whatever commits meanwhile. It runs on a
// connection of its own, not one of the pool's four, so that holding it never makes another read
// wait. Used by one thread at a time; ending it (or dropping it, on any thread) ends the
// transaction and keeps the connection for the next held read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/read.hpp"

namespace velmorant::read {

class HeldRead {
 public:
  // The store keeps at most this many idle connections for held reads.
  static constexpr std::size_t kSpareConnections = 2;

  // Begins a read transaction on an idle connection (one is opened when none is idle and none is
  // being prepared; the one being prepared is waited for); the state it reads is fixed by its
  // first read. Fails ("store is closed") for a pool made without a store.
  [[nodiscard]] static Result<HeldRead> begin(const std::shared_ptr<ReaderPool>& pool);
  // The same on an idle connection only (after waiting for the one being prepared, like `begin`):
  // none when every connection is in use, and then none is opened.
  [[nodiscard]] static Result<std::optional<HeldRead>> begin_on_idle(const std::shared_ptr<ReaderPool>& pool);
  // How many connections `begin` has opened itself, on its caller's thread, in this process.
  [[nodiscard]] static std::uint64_t connections_opened();

  HeldRead(HeldRead&&) noexcept = default;
  HeldRead& operator=(HeldRead&& other) noexcept;
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;
  ~HeldRead();

  db::Connection& conn() { return *conn_; }
  // Whether the transaction is still the one begun: SQLite may end it by itself after a failure,
  // and later reads would then see a newer state.
  [[nodiscard]] bool still_held() const { return conn_ && conn_->in_transaction(); }

 private:
  HeldRead(std::shared_ptr<ReaderPool::Spares> spares, std::unique_ptr<db::Connection> conn)
      : spares_(std::move(spares)), conn_(std::move(conn)) {}
  void end() noexcept;

  std::shared_ptr<ReaderPool::Spares> spares_;
  std::unique_ptr<db::Connection> conn_;
};

// Opens an idle connection for the next held read ahead of it, its schema read, unless one is
// idle already: the store does so on a thread of its own at opening, so that the first list opened
// (on the window's thread, right after the store) does not open its connection itself. Ends what
// `expect_prepared_held_read` began, whatever happens.
void prepare_held_read(ReaderPool& pool);

// Marks a connection as being prepared before the thread that runs `prepare_held_read` starts, so
// that a held read begun meanwhile waits for it; `prepare_held_read` (or `cancel_prepared_held_read`
// where that thread could not start) ends the wait.
void expect_prepared_held_read(ReaderPool& pool);
void cancel_prepared_held_read(ReaderPool& pool);

}  // namespace velmorant::read
