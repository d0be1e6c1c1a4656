// Statement-cache and binding overhead of the SQLite layer.
#include <benchmark/benchmark.h>

#include "velmorant/store/foundation/db.hpp"

namespace {

using velmorant::db::Connection;
using velmorant::db::OpenMode;

void BM_CachedInsertSelect(benchmark::State& state) {
  auto conn = Connection::open("", OpenMode::Memory);
  if (!conn || !(*conn)->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)")) {
    state.SkipWithError("open failed");
    return;
  }
  auto& c = **conn;
  std::int64_t i = 0;
  for (auto _ : state) {
    auto ins = c.execute("INSERT INTO t(id, v) VALUES (?1, ?2)", ++i, "value");
    auto got = c.query_text("SELECT v FROM t WHERE id = ?1", i);
    benchmark::DoNotOptimize(got);
    if (!ins) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedInsertSelect);

}  // namespace
