/*
 * Runs SQL straight on a connection and reports errors as failures of the running test instead of
 * returning them to the caller.
 */
#include "support/sql_rows.hpp"

#include <gtest/gtest.h>

namespace velmorant::store_testing {

void exec_ok(db::Connection& conn, std::string_view sql) {
  auto st = conn.exec(sql);
  // ASSERT_TRUE leaves only this function, so the calling test runs on after a failure.
  ASSERT_TRUE(st.has_value()) << st.error().message << "\nin: " << sql;
}

Rows rows(db::Connection& conn, std::string_view sql) {
  Rows out;
  auto st = conn.prepare_uncached(sql);
  if (!st) {
    ADD_FAILURE() << st.error().message << "\nin: " << sql;
    return out;
  }
  for (;;) {
    auto more = st->step();
    if (!more) {
      ADD_FAILURE() << more.error().message << "\nin: " << sql;
      // Rows read before the failing step are still returned.
      return out;
    }
    if (!*more) return out;
    Row row;
    for (int i = 0; i < st->column_count(); ++i) row.push_back(st->is_null(i) ? "NULL" : st->text(i));
    out.push_back(std::move(row));
  }
}

std::string scalar(db::Connection& conn, std::string_view sql) {
  Rows r = rows(conn, sql);
  if (r.empty() || r.front().empty()) return {};
  return r.front().front();
}

}  // namespace velmorant::store_testing
