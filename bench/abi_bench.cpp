// The exported interface's runtime: one trivial export as the application makes it (clone the
// handle, call, check the status; the call takes the clone over), the lowering and lifting of a
// page-sized value, a future that is ready at its first poll, and a synchronous callback call.
// Then `MailView.page` through the generated export on a synthetic view: the core's lowering of a
// page alone, and the whole call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "abi/call.hpp"
#include "abi/callbacks.hpp"
#include "abi/futures.hpp"
#include "abi/handles.hpp"
#include "abi/runtime_exports.h"
#include "support/samples.hpp"
#include "velmorant/ffi/interface/bodies.hpp"
#include "velmorant/ffi/interface/converters.hpp"
#include "velmorant/velmorant.h"

namespace velmorant::abi {
namespace {

struct Thing {
  std::int64_t value = 41;
};

}  // namespace

template <>
struct HandleKindOf<Thing> {
  static constexpr HandleKind value{"Thing"};
};

namespace {

// What a generated export of `fn value(add: i64) -> i64` on an object does.
std::int64_t thing_value(std::uint64_t self, std::int64_t add, CallStatus* status) {
  return run_call<std::int64_t>(status, [&]() -> CallOutcome<std::int64_t> {
    auto object = take_handle<Thing>(self);
    if (!object) return std::unexpected(lift_failure("self", LiftError{object.error()}));
    return (*object)->value + add;
  });
}

void BM_AbiTrivialExport(benchmark::State& state) {
  const std::uint64_t handle = insert_handle(std::make_shared<Thing>());
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CallStatus status{0, kZeroBuffer};
    const std::uint64_t clone = velmorant_object_clone(handle, &status);
    const std::int64_t out = thing_value(clone, 1, &status);
    if (status.code != 0) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(out);
    if (ns.size() < ns.capacity()) {
      ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
  }
  (void)handles::release(handle, handle_kind<Thing>());
  state.counters["p50_ns"] = bench_support::percentile(ns, 0.5);
  state.counters["p99_ns"] = bench_support::percentile(ns, 0.99);
}
BENCHMARK(BM_AbiTrivialExport);

// A 50-row page's worth of values: each row 3 strings, 4 integers and a short list.
using Row = std::vector<std::string>;
std::vector<Row> rows(std::size_t n) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({"Sender Name " + std::to_string(i), "Subject line of message number " + std::to_string(i),
                   std::string(120, 'x'), std::to_string(i * 7919)});
  }
  return out;
}

void BM_AbiLowerPage(benchmark::State& state) {
  const auto page = rows(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    ByteBuffer buffer = lower(page);
    bytes += buffer.len;
    free_buffer(buffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AbiLowerPage)->Arg(50)->Arg(500);

void BM_AbiLiftPage(benchmark::State& state) {
  ByteBuffer buffer = lower(rows(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto page = try_lift<std::vector<Row>>(bytes_of(buffer));
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.len));
  free_buffer(buffer);
}
BENCHMARK(BM_AbiLiftPage)->Arg(50)->Arg(500);

void ready_continuation(std::uint64_t data, std::int8_t value) { benchmark::DoNotOptimize(data + value); }

void BM_AbiReadyFuture(benchmark::State& state) {
  for (auto _ : state) {
    const std::uint64_t f = make_ready_future(FutureKind::Buffer, FutureOutcome::value(lower(std::string("ok"))));
    velmorant_ffi_future_poll_buffer(f, &ready_continuation, 1);
    CallStatus status{0, kZeroBuffer};
    ByteBuffer out = velmorant_ffi_future_complete_buffer(f, &status);
    free_buffer(out);
    velmorant_ffi_future_free_buffer(f);
  }
}
BENCHMARK(BM_AbiReadyFuture);

struct ClockTable {
  void (*release)(std::uint64_t);
  std::uint64_t (*clone)(std::uint64_t);
  void (*now_unix_ms)(std::uint64_t, std::int64_t*, CallStatus*);
};
const ClockTable kClock{[](std::uint64_t) {}, [](std::uint64_t h) { return h; },
                        [](std::uint64_t, std::int64_t* out, CallStatus*) { *out = 1; }};

void BM_AbiSynchronousCallback(benchmark::State& state) {
  register_table(CallbackInterface::WallClock, &kClock);
  ForeignHandle clock(CallbackInterface::WallClock, 1);
  for (auto _ : state) {
    const auto& table = table_of<ClockTable>(clock.which());
    CallStatus status{0, kZeroBuffer};
    std::int64_t out = 0;
    table.now_unix_ms(clock.handle(), &out, &status);
    check_callback_status(status);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AbiSynchronousCallback);

// A core over a temporary folder and a synthetic view of `rows` rows, through the exports.
class SyntheticView {
 public:
  explicit SyntheticView(std::uint32_t rows) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-abi-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    CallStatus status{0, kZeroBuffer};
    core_ = velmorant_core_new(lower(CoreConfig{dir_.string()}), lower_as<Nullable<std::shared_ptr<WallClock>>>(nullptr),
                               lower_as<Nullable<std::shared_ptr<SecureStore>>>(nullptr),
                               lower_as<Nullable<std::shared_ptr<TokenProvider>>>(nullptr),
                               lower_as<Nullable<std::shared_ptr<PushRegistrar>>>(nullptr),
                               lower_as<Nullable<std::shared_ptr<ErrorLog>>>(nullptr), &status);
    const ViewSpec spec = view_spec::Synthetic{rows, 1};
    // A call takes the handle it is given over: the core's own stays for the destructor.
    if (status.code == 0) view_ = velmorant_core_open_view(velmorant_object_clone(core_, &status), lower(spec), &status);
    free_buffer(status.error_buf);
  }
  SyntheticView(const SyntheticView&) = delete;
  SyntheticView& operator=(const SyntheticView&) = delete;
  ~SyntheticView() {
    CallStatus status{0, kZeroBuffer};
    if (view_ != 0) velmorant_mail_view_free(view_, &status);
    if (core_ != 0) velmorant_core_free(core_, &status);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] std::uint64_t view() const { return view_; }

 private:
  std::filesystem::path dir_;
  std::uint64_t core_ = 0;
  std::uint64_t view_ = 0;
};

// The page as the body gives it, lowered into one buffer (what the export adds to the body).
void BM_AbiLowerViewPage(benchmark::State& state) {
  const auto len = static_cast<std::uint32_t>(state.range(0));
  SyntheticView synthetic(len);
  auto view = get_handle<MailView>(synthetic.view());
  if (!view) return state.SkipWithError("no view");
  auto page = bodies::mail_view_page(*view, 0, len);
  if (!page) return state.SkipWithError("no page");
  std::size_t bytes = 0;
  for (auto _ : state) {
    ByteBuffer buffer = lower(*page);
    bytes += buffer.len;
    free_buffer(buffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AbiLowerViewPage)->Arg(50)->Arg(500);

// `MailView.page(0, len)` as the application calls it: clone the handle, call (handle check, the
// view's rows, lowering), check the status, free the page.
void BM_AbiMailViewPage(benchmark::State& state) {
  const auto len = static_cast<std::uint32_t>(state.range(0));
  SyntheticView synthetic(len);
  if (synthetic.view() == 0) return state.SkipWithError("no view");
  std::vector<double> ns;
  ns.reserve(1 << 20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CallStatus status{0, kZeroBuffer};
    const std::uint64_t clone = velmorant_object_clone(synthetic.view(), &status);
    ByteBuffer page = velmorant_mail_view_page(clone, 0, len, &status);
    if (status.code != 0) {
      free_buffer(status.error_buf);
      return state.SkipWithError("page failed");
    }
    bytes += page.len;
    free_buffer(page);
    if (ns.size() < ns.capacity()) {
      ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["p50_us"] = bench_support::percentile(ns, 0.5) / 1000.0;
  state.counters["p99_us"] = bench_support::percentile(ns, 0.99) / 1000.0;
}
BENCHMARK(BM_AbiMailViewPage)->Arg(50)->Arg(500);

}  // namespace
}  // namespace velmorant::abi
