// Model files and the installer on the tiny models: states and totals, resuming, short and
// failed transfers with their growing waits, pin mismatches, full disks, cancelling, refusals,
// and the slots an installation fills.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <deque>
#include <fstream>
#include <thread>

#include "velmorant/ai/conditions.hpp"
#include "velmorant/ai/engine_state.hpp"
#include "velmorant/ai/weights/local_weights.hpp"

#ifdef VELMORANT_HAVE_LLAMA

namespace velmorant::ai::weights {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path tiny(const char* name) { return fs::path(VELMORANT_TINY_MODELS_DIR) / name; }

std::string sha256_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  unsigned char d[32];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), d, &len, EVP_sha256(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    hex += b;
  }
  return hex;
}

ModelFile entry(const char* source, const char* name) {
  return {name, std::string("https://models.example/") + name, sha256_of(tiny(source)), fs::file_size(tiny(source))};
}

// Serves files of this machine as a download would, one scripted answer per call.
class LocalFetcher final : public PlatformWeightFetcher {
 public:
  enum class Act { Full, Short, Failed, NoSpace, Cancelled, Corrupt, Throw };
  struct Call {
    std::string address;
    std::uint64_t offset, total;
  };

  std::function<void()> on_cancel;  // what else happens when the script cancels
  std::map<std::string, fs::path> sources;  // by file name
  std::deque<Act> script;                   // then Full for ever
  std::vector<Call> calls;

  std::expected<void, WeightFetchError> fetch(const std::string& address, const fs::path& part, std::uint64_t offset,
                                              std::uint64_t total) override {
    std::string name = part.filename().string();
    name.resize(name.size() - 5);  // ".part"
    Act act = Act::Full;
    {
      std::lock_guard lock(mutex_);
      calls.push_back({address, offset, total});
      if (!script.empty()) {
        act = script.front();
        script.pop_front();
      }
    }
    switch (act) {
      case Act::Failed: return std::unexpected(WeightFetchError{WeightFetchError::Kind::Failed, 0, "503"});
      case Act::NoSpace: return std::unexpected(WeightFetchError{WeightFetchError::Kind::NoSpace, 123, {}});
      case Act::Cancelled:
        if (on_cancel) on_cancel();
        return std::unexpected(WeightFetchError{WeightFetchError::Kind::Cancelled, 0, {}});
      case Act::Throw: throw std::runtime_error("boom");
      default: break;
    }
    std::ifstream in(sources.at(name), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::uint64_t n = act == Act::Short ? (total - offset) / 2 : total - offset;
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    if (act == Act::Corrupt) bytes[n / 2] ^= 0x55;
    std::ofstream(part, std::ios::binary | std::ios::app).write(bytes.data(), static_cast<std::streamsize>(n));
    return {};
  }
  void cancel() override {}

  std::vector<Call> taken() {
    std::lock_guard lock(mutex_);
    return calls;
  }

 private:
  std::mutex mutex_;
};

// Records each wait and returns at once, as if the time had passed.
class FakeClock final : public RetryClock {
 public:
  void wait(std::unique_lock<std::mutex>&, std::condition_variable&, std::chrono::seconds delay,
            const std::function<bool()>&) override {
    std::lock_guard lock(mutex_);
    waits.push_back(delay.count());
  }
  std::vector<long> taken() {
    std::lock_guard lock(mutex_);
    return waits;
  }

 private:
  std::mutex mutex_;
  std::vector<long> waits;
};

class LocalWeights : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmorant-weights-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fetcher_ = std::make_shared<LocalFetcher>();
    fetcher_->sources = {{"gen.gguf", tiny("tiny-gen.gguf")}, {"embed.gguf", tiny("tiny-embed.gguf")}};
    clock_ = std::make_shared<FakeClock>();
    table_.generation = entry("tiny-gen.gguf", "gen.gguf");
    table_.embedding = entry("tiny-embed.gguf", "embed.gguf");
    table_.embedding_name = "tiny-embed";
  }
  void TearDown() override {
    if (weights_) weights_->close();
    fs::remove_all(dir_);
  }

  // Weights and an engine over them, on mains power so downloads may run.
  void start(std::string mirror = {}) {
    weights_ = LocalModelWeights::create({dir_ / "weights", std::move(mirror), table_, fetcher_, clock_});
    engine_ = AiEngineState::create({weights_->slot_builder(), weights_->maker()});
    PowerState ac;
    ac.on_ac = true;
    engine_->conditions()->replace_power(ac);
  }
  void install() {
    weights_->start_installer();
    for (int i = 0; i < 3000 && weights_->installer_running(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(weights_->installer_running());
  }

  fs::path dir_;
  std::shared_ptr<LocalFetcher> fetcher_;
  std::shared_ptr<FakeClock> clock_;
  ModelTable table_;
  std::shared_ptr<LocalModelWeights> weights_;
  std::shared_ptr<AiEngineState> engine_;
};

TEST_F(LocalWeights, InstallsBothModelsAndFillsTheSlots) {
  start();
  const auto gen_size = table_.generation->size, emb_size = table_.embedding->size;
  EXPECT_EQ(weights_->weight_state(0), WeightState::waiting(0, gen_size));
  EXPECT_EQ(weights_->weight_state(1), WeightState::waiting(0, emb_size));
  EXPECT_EQ(engine::status(*engine_), (AiStatus{false, false, false}));

  install();
  EXPECT_EQ(weights_->weight_state(0), WeightState::ready());
  EXPECT_EQ(weights_->weight_state(1), WeightState::ready());
  EXPECT_EQ(engine::status(*engine_), (AiStatus{true, true, true}));
  EXPECT_TRUE(clock_->taken().empty());
  // Model folders are this user's only, like the rest of the data directory.
  struct stat st {};
  ASSERT_EQ(::stat(weights_->model_dir(1).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  AiSnapshot s = engine::snapshot(*engine_);
  EXPECT_EQ(s.slot_a->model_key(), (GenModelKey{"llama.cpp", "gen", std::nullopt}));
  EXPECT_EQ(s.slot_b, s.slot_a);
  ASSERT_EQ(s.models.size(), 1u);
  auto choice = s.slot_a->choose({"Pick.", {}, "x"}, {"A", "B"});
  EXPECT_TRUE(choice.has_value());
  EXPECT_EQ(s.embedding->key(), (EmbeddingModelKey{"llama.cpp", "tiny-embed", table_.embedding->sha256, 768}));
  auto v = s.embedding->embed({{"hello"}, false, WorkPriority::Background});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)[0].size(), 768u);
}

TEST_F(LocalWeights, ResumesAPartFileAndRetriesShortTransfers) {
  table_.embedding.reset();
  fs::create_directories(dir_ / "weights");
  const auto size = table_.generation->size;
  {
    std::ifstream in(tiny("tiny-gen.gguf"), std::ios::binary);
    std::string half(size / 3, '\0');
    in.read(half.data(), static_cast<std::streamsize>(half.size()));
    std::ofstream(dir_ / "weights" / "gen.gguf.part", std::ios::binary) << half;
  }
  start("https://mirror.example/base//");
  EXPECT_EQ(weights_->weight_state(0), WeightState::waiting(size / 3, size));
  fetcher_->script = {LocalFetcher::Act::Short};
  install();
  EXPECT_EQ(weights_->weight_state(0), WeightState::ready());
  auto calls = fetcher_->taken();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].address, "https://mirror.example/base/gen.gguf");
  EXPECT_EQ(calls[0].offset, size / 3);
  EXPECT_EQ(calls[1].offset, size / 3 + (size - size / 3) / 2);
  EXPECT_EQ(calls[1].total, size);
  EXPECT_EQ(clock_->taken(), (std::vector<long>{30}));
}

TEST_F(LocalWeights, FailedTransfersWaitLongerEachTimeUpToTenMinutes) {
  table_.embedding.reset();
  fetcher_->script.assign(8, LocalFetcher::Act::Failed);
  fetcher_->script.push_back(LocalFetcher::Act::Corrupt);  // verified (a first mismatch): the wait starts over
  fetcher_->script.push_back(LocalFetcher::Act::Failed);
  start();
  install();
  EXPECT_EQ(weights_->weight_state(0), WeightState::ready());
  EXPECT_EQ(clock_->taken(), (std::vector<long>{30, 60, 120, 240, 480, 600, 600, 600, 30}));
}

TEST_F(LocalWeights, RecordedFailuresStopTheModel) {
  struct Case {
    const char* name;
    std::deque<LocalFetcher::Act> script;
    std::string failure;
  } cases[] = {
      {"second pin mismatch", {LocalFetcher::Act::Corrupt, LocalFetcher::Act::Corrupt},
       "the downloaded file did not match its pin"},
      {"disk full", {LocalFetcher::Act::NoSpace}, "not enough disk space: 123 more bytes needed"},
      {"fetcher throws", {LocalFetcher::Act::Throw}, "could not install the file: boom"},
  };
  table_.embedding.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fetcher_->script = c.script;
    start();
    install();
    EXPECT_EQ(weights_->weight_state(0), WeightState::failed(c.failure));
    EXPECT_FALSE(engine::status(*engine_).triage);
    // Removing the models clears the record; the next installer starts over.
    weights_->clear_models();
    install();
    EXPECT_EQ(weights_->weight_state(0), WeightState::ready());
    weights_->close();
  }
}

TEST_F(LocalWeights, CancelledOnBatteryKeepsThePartFile) {
  table_.embedding.reset();
  start();
  fetcher_->script = {LocalFetcher::Act::Short, LocalFetcher::Act::Cancelled};
  fetcher_->on_cancel = [this] { engine_->conditions()->replace_power(PowerState{}); };
  install();
  const auto size = table_.generation->size;
  EXPECT_EQ(weights_->weight_state(0), WeightState::waiting(size / 2, size));
  EXPECT_EQ(fetcher_->taken().size(), 2u);
}

TEST_F(LocalWeights, AnEmbeddingModelOfAnotherWidthIsRefused) {
  table_.generation.reset();
  table_.embedding = entry("tiny-gen.gguf", "embed.gguf");
  fetcher_->sources["embed.gguf"] = tiny("tiny-gen.gguf");
  start();
  install();
  EXPECT_EQ(weights_->weight_state(1),
            WeightState::failed("the embedding model has 64 dimensions, the store holds 768"));
  EXPECT_FALSE(engine::status(*engine_).embeddings);
}

TEST_F(LocalWeights, UnpinnedEntriesAndUnsafeFoldersAreNotSupported) {
  table_.generation->sha256.clear();
  start();
  EXPECT_EQ(weights_->weight_state(0), WeightState::not_supported());
  install();
  for (const auto& call : fetcher_->taken()) EXPECT_NE(call.address, table_.generation->url);

  for (const char* folder : {"", "relative/weights"}) {
    SCOPED_TRACE(folder);
    auto w = LocalModelWeights::create({folder, {}, table_, fetcher_, clock_});
    EXPECT_EQ(w->weight_state(0), WeightState::not_supported());
    EXPECT_EQ(w->weight_state(1), WeightState::not_supported());
    EXPECT_FALSE(clear_directory(folder).has_value());
    const fs::path here = fs::current_path() / "velmorant-keep-me";
    std::ofstream(here) << "x";
    w->clear_models();
    EXPECT_TRUE(fs::exists(here));
    fs::remove(here);
  }
}

TEST(ClearDirectory, RemovesEverythingBelow) {
  fs::path d = fs::temp_directory_path() / ("velmorant-clear-" + std::to_string(::getpid()));
  fs::create_directories(d / "a" / "b");
  std::ofstream(d / "a" / "b" / "f") << "x";
  std::ofstream(d / "g") << "y";
  ASSERT_TRUE(clear_directory(d).has_value());
  EXPECT_TRUE(fs::is_empty(d));
  fs::remove_all(d);
  EXPECT_FALSE(clear_directory(d).has_value());  // missing: an error the weights ignore
}

}  // namespace
}  // namespace velmorant::ai::weights

#endif
