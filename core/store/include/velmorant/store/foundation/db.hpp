// A thin SQLite layer: connections with a small prepared-statement cache, statement leases with
// checked column reads, and the conversion of SQLite failures into CoreError.
//
// Statements are prepared through `Connection::prepare`, which hands out a lease on a cached
// statement; the lease resets the statement and gives it back when it goes out of scope. Values
// are bound with `?N` parameters, never concatenated into the text.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmorant::db {

class Connection;

// Null marker for binding SQL NULL.
struct Null {};
inline constexpr Null null{};

// The kind of failure a SQLite result code stands for (Busy for BUSY and LOCKED, Full for FULL,
// Corrupt for CORRUPT and NOTADB, else Other).
StoreFailure failure_of(int rc);

// Process-wide SQLite settings, made once before the store's first call into SQLite (opening a
// connection and registering extensions call it).
void configure_library();

// Turns SQLite's last error on `db` into CoreError::Store with SQLite's own message.
CoreError store_error_from_sqlite(sqlite3* db, int rc);
// The same for a failure where only the result code is known.
CoreError store_error_from_code(int rc);

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding. A failure is remembered and reported by the next step.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, std::uint32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, Null);
  Statement& bind_blob(int index, const void* data, std::size_t size);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, null);
  }
  // Binds each argument to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Steps once: true when a row is ready, false when done.
  [[nodiscard]] Result<bool> step();
  // Steps to the end, ignoring rows.
  [[nodiscard]] Status run();
  void reset();

  // Raw column access on the current row (no checks).
  int column_count() const;
  bool is_null(int col) const;
  int column_type(int col) const;  // SQLITE_INTEGER etc.
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;  // NULL gives ""
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::vector<std::uint8_t> blob(int col) const;

  // Checked reads: a NULL, a value of another storage class, or text that is not UTF-8 fails.
  [[nodiscard]] Result<std::int64_t> get_int64(int col) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> get_opt_int64(int col) const;
  [[nodiscard]] Result<double> get_real(int col) const;  // integers are widened
  [[nodiscard]] Result<std::string> get_text(int col) const;
  [[nodiscard]] Result<std::optional<std::string>> get_opt_text(int col) const;
  [[nodiscard]] Result<bool> get_bool(int col) const;  // any integer other than 0 is true

  sqlite3_stmt* handle() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(Connection* owner, sqlite3_stmt* stmt, std::string sql, bool cached);
  // Gives a cached statement back to its connection (reset, bindings cleared) or finalises an
  // uncached one, and leaves this object empty. The destructor and the move assignment share it.
  void release() noexcept;

  Connection* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  bool cached_ = false;
  int bind_error_ = 0;
};

enum class OpenMode { ReadWriteCreate, ReadOnly, Memory };

class Connection {
 public:
  static constexpr std::size_t kStatementCacheSize = 256;

  // Opens with URI file names and no per-connection mutex (each connection is used by one
  // thread at a time).
  [[nodiscard]] static Result<std::unique_ptr<Connection>> open(const std::string& path, OpenMode mode);
  // Takes ownership of an already open handle.
  explicit Connection(sqlite3* handle);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements (a batch, no parameters).
  [[nodiscard]] Status exec(std::string_view sql);
  // A lease on a cached prepared statement for `sql`: exactly one statement; anything after it
  // but white space and comments is refused, naming what was left over.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // A statement that is not cached (for statements run once).
  [[nodiscard]] Result<Statement> prepare_uncached(std::string_view sql);

  // Runs `sql` with `args` bound in order, stepping to the end.
  template <class... Args>
  [[nodiscard]] Status execute(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    return st->run();
  }
  // Runs `sql` with `args` and returns the first row's column 0, or nothing when no row comes.
  template <class... Args>
  [[nodiscard]] Result<std::optional<std::int64_t>> query_int64(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    auto v = st->get_opt_int64(0);
    if (!v) return std::unexpected(v.error());
    return *v;
  }
  template <class... Args>
  [[nodiscard]] Result<std::optional<std::string>> query_text(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(args...);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    auto v = st->get_opt_text(0);
    if (!v) return std::unexpected(v.error());
    return *v;
  }

  std::int64_t changes() const;
  std::int64_t total_changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  // While required (the writer, between its BEGIN and its COMMIT or ROLLBACK), a step or batch
  // outside a transaction fails instead of running: SQLite may end a transaction by itself after
  // a failure (a full disk, an I/O error), and the later statements of a job that carried on
  // would otherwise each commit on their own. The failure is the one that ended the transaction.
  void require_transaction(bool required);
  // Success unless a transaction is required and none is open.
  [[nodiscard]] Status check_transaction() const;
  sqlite3* handle() const { return db_; }
  // Keeps `data` alive until the connection has closed (for hooks that point at it).
  void keep_until_closed(std::shared_ptr<void> data) { kept_.push_back(std::move(data)); }
  CoreError last_error(int rc) const { return store_error_from_sqlite(db_, rc); }

 private:
  friend class Statement;
  void give_back(std::string sql, sqlite3_stmt* stmt);
  [[nodiscard]] Result<sqlite3_stmt*> prepare_one(std::string_view sql, unsigned flags);
  // Remembers a failed call's result code for check_transaction.
  void note_failure(int rc) { last_failure_ = rc; }
  // The result code the test-only fault hook plans for this call (db_faults.hpp), else 0.
  int planned_fault(std::string_view sql);

  sqlite3* db_ = nullptr;
  bool transaction_required_ = false;
  int last_failure_ = 0;
  // Idle cached statements, most recently used first. Declared after `db_` so that they are
  // finalised before the connection closes.
  struct CacheEntry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  std::list<CacheEntry> cache_;
  // Entries of statements on lease, kept so that a lease and its return allocate nothing.
  std::list<CacheEntry> spare_;
  // Released after the handle is closed (the destructor's body closes it).
  std::vector<std::shared_ptr<void>> kept_;
};

// One-column row helpers over a bound statement (stop at the first failure).
[[nodiscard]] Result<std::vector<std::string>> collect_texts(Statement& st);
[[nodiscard]] Result<std::vector<std::int64_t>> collect_ids(Statement& st);
[[nodiscard]] Result<std::optional<std::string>> next_text(Statement& st);
[[nodiscard]] Result<std::optional<std::int64_t>> next_id(Statement& st);
namespace detail {
// What a row reader gives: a value, or a Result of one whose failure ends the walk.
template <class T>
struct RowRead {
  using type = T;
  static constexpr bool checked = false;
};
template <class T>
struct RowRead<Result<T>> {
  using type = T;
  static constexpr bool checked = true;
};
}  // namespace detail

// Every remaining row of a bound statement, each made by `read_row(st)` from the current row; a
// reader may give a value or a Result, and the first failure of a step or a reader stops the walk.
template <class ReadRow, class Read = detail::RowRead<std::invoke_result_t<ReadRow&, const Statement&>>>
[[nodiscard]] Result<std::vector<typename Read::type>> collect(Statement& st, ReadRow read_row) {
  std::vector<typename Read::type> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    if constexpr (Read::checked) {
      auto row = read_row(std::as_const(st));
      if (!row) return std::unexpected(std::move(row.error()));
      out.push_back(std::move(*row));
    } else {
      out.push_back(read_row(std::as_const(st)));
    }
  }
}

// Every remaining row of a bound statement as one text: its columns as text joined by "|", a NULL
// written as `null_text`. For comparing rows as wholes (and for showing them in tests).
[[nodiscard]] Result<std::vector<std::string>> collect_joined_rows(Statement& st, std::string_view null_text);

}  // namespace velmorant::db
