#include "support/cached_store.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace velmorant::bench_support {

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::filesystem::path cache_root() {
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::filesystem::temp_directory_path() / "velmorant-bench-data";
  return exe.parent_path() / "bench-data";
}

std::shared_ptr<Store> open_or_abort(const std::filesystem::path& dir, Clock clock) {
  auto opened = store::open(dir, std::move(clock));
  if (!opened) {
    std::fprintf(stderr, "store open failed: %s\n", opened.error().message.c_str());
    std::abort();
  }
  return std::move(*opened);
}

void fill_once(Store& store, std::string_view count_sql, std::uint64_t expected,
               const std::function<Status(WriteTx&)>& fill) {
  auto count = read::query_count(*store.readers, count_sql);
  if (count && *count == expected) return;
  std::fprintf(stderr, "filling %s...\n", store.dir.filename().c_str());
  auto ok = writer::call(store.writer, false, [&](WriteTx& tx) { return fill(tx); });
  if (!ok) {
    std::fprintf(stderr, "fill failed: %s\n", ok.error().message.c_str());
    std::abort();
  }
}

std::string with_count(std::string_view sql, std::int64_t n) {
  std::string out(sql);
  const std::string value = std::to_string(n);
  for (auto at = out.find("?1"); at != std::string::npos; at = out.find("?1", at + value.size()))
    out.replace(at, 2, value);
  return out;
}

}  // namespace velmorant::bench_support
