// Where `db` asks the fault hook (db_faults.hpp) whether a call must fail: a SQLite result code
// to report instead of running the call, or 0. `sql` names the call in the hook's outcome.
// Without VELMORANT_FAULT_INJECTION it is the constant 0.
#pragma once

#ifdef VELMORANT_FAULT_INJECTION

#include <string_view>

struct sqlite3;

namespace velmorant::db::faults::detail {
int take(sqlite3* db, std::string_view sql);
}  // namespace velmorant::db::faults::detail

#define VL_FAULT_POINT(handle, sql) ::velmorant::db::faults::detail::take(handle, sql)

#else

#define VL_FAULT_POINT(handle, sql) 0

#endif
