// Stored embeddings: storing one message's vector per writer job (as the pipeline's embed task
// does), and one step of retiring an old model (64 vectors dropped and requeued per job) in a store
// of 20k messages whose vectors all belong to the old model, from the first batch to the last.
// Times are wall-clock: the work runs on the store's writer thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/embedding_store.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/threads/threading.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;

constexpr std::int64_t kT0 = 1'690'000'000'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::uint32_t kDropBatch = 64;

std::vector<float> vector_for(std::int64_t n) {
  std::vector<float> v(embeddings::kDims);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(static_cast<double>(n * 31 + i))) / 8;
  return v;
}

class VectorStore {
 public:
  explicit VectorStore(std::int64_t messages) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    auto opened = store::open(dir_ / "data", [] { return kT0; });
    if (!opened) return;
    store_ = std::move(*opened);
    auto setup = writer::call(store_->writer, false, [](WriteTx& tx) -> Status {
      return tx.conn.exec(
          "INSERT INTO account(provider, email, membership, capabilities)"
          " VALUES ('fake', 'bench@example.com', 'multi', '{}');"
          "INSERT INTO container(account_id, remote_id, role, name) VALUES (1, 'INBOX', 'inbox', 'Inbox')");
    });
    if (!setup) return;
    for (std::int64_t done = 0; done < messages; done += 1000) {
      if (!insert(done, std::min<std::int64_t>(1000, messages - done))) return;
    }
    ok_ = true;
  }
  ~VectorStore() {
    store_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  Store& store() { return *store_; }

  Result<std::int64_t> register_model(const std::string& name) {
    return writer::call(store_->writer, true,
                        [&](WriteTx& tx) { return embeddings::register_model(tx, name, "1", "cpu", embeddings::kDims); });
  }
  // Gives every message a vector of the model, 1000 per job.
  bool fill(std::int64_t model, std::int64_t messages) {
    for (std::int64_t first = 1; first <= messages; first += 1000) {
      auto done = writer::call(store_->writer, true, [&](WriteTx& tx) -> Status {
        for (std::int64_t id = first; id < first + 1000 && id <= messages; ++id) {
          if (auto ok = embeddings::store_vector(tx, id, model, vector_for(id)); !ok) return ok;
        }
        return {};
      });
      if (!done) return false;
    }
    return true;
  }

 private:
  bool insert(std::int64_t from, std::int64_t n) {
    auto done = writer::call(store_->writer, false, [&](WriteTx& tx) -> Status {
      std::set<std::int64_t> touched;
      for (std::int64_t k = from; k < from + n; ++k) {
        RemoteMessage m;
        m.remote_id = "r" + std::to_string(k);
        m.subject = "Subject " + std::to_string(k);
        m.date = kT0 + k * kMinute;
        m.containers = {"INBOX"};
        m.sender = MailAddress{"person" + std::to_string(k % 97) + "@example.com", std::nullopt};
        auto r = threading::insert_message(tx, 1, true, ThreadHint::HintOnly, m, touched);
        if (!r) return std::unexpected(r.error());
      }
      for (std::int64_t t : touched) {
        if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
      }
      return {};
    });
    return done.has_value();
  }

  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
  bool ok_ = false;
};

void BM_StoreOneVectorPerJob(benchmark::State& state) {
  const std::int64_t messages = state.range(0);
  VectorStore s(messages);
  auto model = s.ok() ? s.register_model("current") : Result<std::int64_t>(std::unexpected(CoreError::store("")));
  if (!model || !s.fill(*model, messages)) {
    state.SkipWithError("could not build the store");
    return;
  }
  std::int64_t next = 0;
  for (auto _ : state) {
    const std::int64_t id = 1 + (next++ % messages);
    const std::vector<float> v = vector_for(id + 7);
    auto done = writer::call(s.store().writer, true,
                             [&](WriteTx& tx) { return embeddings::store_vector(tx, id, *model, v); });
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("vectors/s = items_per_second (replacing an existing vector)");
}
BENCHMARK(BM_StoreOneVectorPerJob)->Arg(20'000)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Every iteration is one retirement step of 64 vectors; 300 steps take 19200 of the 20000 old
// vectors, so later steps show whether finding the next batch slows down as the partition empties.
void BM_RetireOldModelStep(benchmark::State& state) {
  const std::int64_t messages = 20'000;
  VectorStore s(messages);
  auto old_model = s.ok() ? s.register_model("old") : Result<std::int64_t>(std::unexpected(CoreError::store("")));
  if (!old_model || !s.fill(*old_model, messages) || !s.register_model("new")) {
    state.SkipWithError("could not build the store");
    return;
  }
  for (auto _ : state) {
    auto done = writer::call(s.store().writer, true,
                             [&](WriteTx& tx) { return embeddings::drop_inactive_vectors(tx, kDropBatch); });
    if (!done || *done != kDropBatch) {
      state.SkipWithError("a step dropped fewer vectors than its batch");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kDropBatch);
  state.SetLabel("vectors/s = items_per_second");
}
BENCHMARK(BM_RetireOldModelStep)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
