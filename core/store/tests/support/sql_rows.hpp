// Small helpers for tests that look at a database directly: run a batch, read rows as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"

namespace velmorant::store_testing {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Runs a batch; a failure fails the running test with SQLite's text.
void exec_ok(db::Connection& conn, std::string_view sql);
// Every row of `sql`, each column as text ("NULL" for SQL NULL). A failure fails the running test.
Rows rows(db::Connection& conn, std::string_view sql);
// The first column of the first row, or "" when there is none.
std::string scalar(db::Connection& conn, std::string_view sql);

}  // namespace velmorant::store_testing
