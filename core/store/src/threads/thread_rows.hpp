// What the insert and the re-threading of stored messages share: creating a thread row, and
// finding the threads of the stored messages that are, or refer to, a given Message-ID. Private
// to the store.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant::threading {

// A new thread of the account, its hint, subject key, subject and date set; gives its id.
[[nodiscard]] Result<std::int64_t> create_thread(db::Connection& conn, std::int64_t account_id,
                                                 std::optional<std::string_view> provider_hint, std::string_view key,
                                                 std::string_view subject, std::int64_t date);

// The two lookups of a thread join, prepared once and run for each Message-ID in turn.
class ThreadsOfMessageId {
 public:
  [[nodiscard]] static Result<ThreadsOfMessageId> prepare(db::Connection& conn, std::int64_t account_id);

  // Adds to `out` the threads of the account's stored messages whose Message-ID is `id` and of
  // those that refer to `id`.
  [[nodiscard]] Status add(const std::string& id, std::set<std::int64_t>& out);

  // The same for every id of `ids`, in one statement where they allow it.
  [[nodiscard]] Status add_all(const std::set<std::string>& ids, std::set<std::int64_t>& out);

 private:
  ThreadsOfMessageId(db::Connection& conn, std::int64_t account_id, db::Statement by_id, db::Statement referring);
  static Status add_rows(db::Statement& st, std::int64_t account_id, const std::string& id,
                         std::set<std::int64_t>& out);

  db::Connection* conn_;
  std::int64_t account_id_;
  db::Statement by_id_;
  db::Statement referring_;
};

// `ids` as a JSON array of strings for `json_each`, or nothing when one of them is not plain
// printable ASCII (such ids are compared byte for byte and are looked up one by one instead).
[[nodiscard]] std::optional<std::string> plain_id_array(const std::set<std::string>& ids);

}  // namespace velmorant::threading
