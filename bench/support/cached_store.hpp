// Stores the benchmarks keep beside their program (bench-data/), so that only the first run pays
// for filling them, and the wall clock they run on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant::bench_support {

// Unix ms now.
[[nodiscard]] std::int64_t wall_ms();

// The folder beside the benchmark program that holds the kept stores.
[[nodiscard]] std::filesystem::path cache_root();

// The store in `dir`; the benchmark cannot run without it, so a failure ends the program.
[[nodiscard]] std::shared_ptr<Store> open_or_abort(const std::filesystem::path& dir, Clock clock = wall_ms);

// Runs `fill` as one write job unless `count_sql` (a count on a reader) already gives `expected`,
// then merges the full-text index as the store's background jobs keep it; a failure ends the program.
void fill_once(Store& store, std::string_view count_sql, std::uint64_t expected,
               const std::function<Status(WriteTx&)>& fill);

// `sql` with every "?1" replaced by `n`: a fill of several statements cannot bind parameters.
[[nodiscard]] std::string with_count(std::string_view sql, std::int64_t n);

// Fills `store` once with account 1, its Inbox (container 1) and Archive (container 2) and
// `threads` threads of one unread Inbox message each (thread i has message i; every second pair
// of threads shares its time), replacing whatever other content it had.
void fill_inbox_threads(Store& store, std::int64_t threads);

}  // namespace velmorant::bench_support
