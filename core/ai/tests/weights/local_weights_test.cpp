// Model files and the installer on the tiny models: states and totals, resuming, short and
// failed transfers with their growing waits, pin mismatches, full disks, cancelling, refusals,
// and the slots an installation fills.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <thread>

#include "support/tiny_models.hpp"
#include "velmorant/ai/conditions.hpp"
#include "velmorant/ai/engine.hpp"
#include "velmorant/ai/engine_state.hpp"
#include "velmorant/ai/weights/local_weights.hpp"

#ifdef VELMORANT_HAVE_LLAMA

namespace velmorant::ai::weights {
namespace {

namespace fs = std::filesystem;
namespace engine = ::velmorant::engine;  // not the engine's work kinds in velmorant::ai
using namespace std::chrono_literals;

using ai_testing::sha256_of;
using ai_testing::tiny;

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
      case Act::Failed: return std::unexpected(WeightFetchError{WeightFetchError::Failed{"503"}});
      case Act::NoSpace: return std::unexpected(WeightFetchError{WeightFetchError::NoSpace{123}});
      case Act::Cancelled:
        if (on_cancel) on_cancel();
        return std::unexpected(WeightFetchError{WeightFetchError::Cancelled{}});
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
  auto choice = block_on(s.slot_a->choose({"Pick.", {}, "x"}, {"A", "B"}));
  EXPECT_TRUE(choice.has_value());
  EXPECT_EQ(s.embedding->key(), (EmbeddingModelKey{"llama.cpp", "tiny-embed", table_.embedding->sha256, 768}));
  auto v = block_on(s.embedding->embed({{"hello"}, false, WorkPriority::Background}));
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

TEST_F(LocalWeights, PartFilesOfEveryLengthAndAFirstPinMismatch) {
  table_.embedding.reset();
  const auto size = table_.generation->size;
  std::string whole(size, '\0');
  std::ifstream(tiny("tiny-gen.gguf"), std::ios::binary).read(whole.data(), static_cast<std::streamsize>(size));
  std::string damaged = whole;
  damaged[size / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::optional<std::string> part;  // left by an earlier attempt
    std::deque<LocalFetcher::Act> script;
    std::vector<std::uint64_t> offsets;  // of the fetch calls
  } cases[] = {
      {"longer than the file: discarded", std::string(size + 1000, 'x'), {}, {0}},
      {"the whole file: verified, nothing fetched", whole, {}, {}},
      {"the whole file with wrong bytes: a first mismatch, fetched again", damaged, {}, {0}},
      {"a download with wrong bytes: a first mismatch, fetched again", std::nullopt, {LocalFetcher::Act::Corrupt}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fetcher_->calls.clear();
    fetcher_->script = c.script;
    if (c.part) {
      fs::create_directories(dir_ / "weights");
      std::ofstream(dir_ / "weights" / "gen.gguf.part", std::ios::binary) << *c.part;
    }
    start();
    install();
    EXPECT_EQ(weights_->weight_state(0), WeightState::ready());
    std::vector<std::uint64_t> offsets;
    for (const auto& call : fetcher_->taken()) offsets.push_back(call.offset);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_TRUE(clock_->taken().empty());  // a mismatch is fetched again without waiting
    EXPECT_FALSE(fs::exists(dir_ / "weights" / "gen.gguf.part"));
    weights_->close();
  }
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

// A file the user gives stands in for the download once it passes the check; a file that fails
// changes nothing.
TEST_F(LocalWeights, AChosenFileIsCheckedThenUsedAtOnce) {
  table_.generation->sha256.clear();
  table_.embedding->sha256.clear();
  start();
  ASSERT_EQ(weights_->weight_state(0), WeightState::not_supported());
  const fs::path text = dir_ / "notes.gguf";
  fs::create_directories(dir_);
  std::ofstream(text) << "not a model";

  auto refused = weights_->use_file(1, tiny("tiny-gen.gguf"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "\u201ctiny-gen.gguf\u201d has 64 dimensions; the embedding model needs 768.");
  EXPECT_FALSE(weights_->use_file(0, text).has_value());
  EXPECT_EQ(weights_->chosen_file(0), std::nullopt);
  EXPECT_EQ(weights_->chosen_file(1), std::nullopt);
  EXPECT_EQ(weights_->weight_state(0), WeightState::not_supported());
  EXPECT_EQ(engine::status(*engine_), (AiStatus{false, false, false}));

  ASSERT_TRUE(weights_->use_file(0, tiny("tiny-gen.gguf")).has_value());
  ASSERT_TRUE(weights_->use_file(1, tiny("tiny-embed.gguf")).has_value());
  EXPECT_EQ(weights_->weight_state(0), WeightState::ready());
  EXPECT_EQ(weights_->weight_state(1), WeightState::ready());
  EXPECT_EQ(engine::status(*engine_), (AiStatus{true, true, true}));
  AiSnapshot s = engine::snapshot(*engine_);
  const auto size = fs::file_size(tiny("tiny-embed.gguf"));
  EXPECT_EQ(s.embedding->key(), (EmbeddingModelKey{"llama.cpp", "tiny-embed", "tiny-embed.gguf:" + std::to_string(size), 768}));
  auto v = block_on(s.embedding->embed({{"hello"}, false, WorkPriority::Background}));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)[0].size(), 768u);

  // A later wrong choice leaves the good one in place.
  EXPECT_FALSE(weights_->use_file(1, text).has_value());
  EXPECT_EQ(weights_->chosen_file(1), tiny("tiny-embed.gguf"));
  EXPECT_TRUE(engine::status(*engine_).embeddings);
  // Nothing is downloaded for a model the user gave.
  install();
  EXPECT_TRUE(fetcher_->taken().empty());
}

// A language model whose prompts cannot be made (no chat template, or one llama.cpp cannot apply)
// is refused when chosen, with the file named; the table's template for such files lets it in.
TEST_F(LocalWeights, ALanguageModelWithoutAUsableChatTemplateIsRefused) {
  start();
  for (const char* name : {"tiny-base.gguf", "tiny-odd-chat.gguf"}) {
    SCOPED_TRACE(name);
    auto refused = weights_->use_file(0, tiny(name));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with(std::string("\u201c") + name + "\u201d has")) << refused.error();
    EXPECT_NE(refused.error().find("chat template"), std::string::npos) << refused.error();
    EXPECT_EQ(weights_->chosen_file(0), std::nullopt);
  }
  EXPECT_FALSE(engine::status(*engine_).triage);

  table_.generation_template = "chatml";
  start();
  ASSERT_TRUE(weights_->use_file(0, tiny("tiny-base.gguf")).has_value());
  EXPECT_TRUE(engine::status(*engine_).triage);
}

// Models off: a chosen file stops being used at once, wherever it lies, and shows as off; on
// again: it is used again. Removing the models takes only what was downloaded: a file the user
// chose or put in the folder stays, and nothing is fetched for a model the user gave.
class ModelsOff : public LocalWeights {
 protected:
  void start_engine() {
    weights_ = LocalModelWeights::create({dir_ / "weights", {}, table_, fetcher_, clock_});
    ai_ = std::make_unique<AiEngine>(AiEngineConfig{weights_->slot_builder(), weights_->maker()}, false);
    ai_->power_changed({true, false, false, Thermal::nominal});
  }
  void TearDown() override {
    if (ai_) ai_->shutdown();
    LocalWeights::TearDown();
  }
  void settle() {
    for (int i = 0; i < 3000 && weights_->installer_running(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(weights_->installer_running());
  }
  bool triage_runs() {
    AiSnapshot s = engine::snapshot(*ai_->state());
    return s.triage && block_on(s.slot_a->choose({"Pick.", {}, "x"}, {"A", "B"})).has_value();
  }
  std::unique_ptr<AiEngine> ai_;
};

TEST_F(ModelsOff, AChosenFileOutsideTheFolderStopsAtOnceAndComesBack) {
  table_.generation->sha256.clear();
  table_.embedding->sha256.clear();
  start_engine();
  ASSERT_TRUE(weights_->use_file(0, tiny("tiny-gen.gguf")).has_value());
  ASSERT_TRUE(weights_->use_file(1, tiny("tiny-embed.gguf")).has_value());
  ASSERT_TRUE(triage_runs());

  ai_->set_wanted(false);
  EXPECT_EQ(ai_->status(), (AiStatus{false, false, false}));
  EXPECT_FALSE(triage_runs());
  EXPECT_EQ(ai_->triage_weights(), WeightState::off());
  EXPECT_EQ(ai_->embedding_weights(), WeightState::off());
  ai_->remove_models();
  EXPECT_TRUE(fs::exists(tiny("tiny-gen.gguf")));
  EXPECT_FALSE(triage_runs());

  ai_->set_wanted(true);
  EXPECT_EQ(ai_->status(), (AiStatus{true, true, true}));
  EXPECT_TRUE(triage_runs());
  EXPECT_EQ(ai_->triage_weights(), WeightState::ready());
  settle();
  EXPECT_TRUE(fetcher_->taken().empty());
}

TEST_F(ModelsOff, RemovalTakesOnlyTheDownloadsAndNeverRefetchesAChosenFile) {
  struct Case {
    const char* name;
    bool pinned;  // the table's generation model is a download
  } cases[] = {{"with a pinned download", true}, {"without any download", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fetcher_->calls.clear();
    table_ = {};
    table_.generation = entry("tiny-gen.gguf", "gen.gguf");
    if (!c.pinned) table_.generation = ModelFile{"gen.gguf", "", "", 3'106'738'272};
    start_engine();
    settle();
    const fs::path folder = dir_ / "weights";
    EXPECT_EQ(fs::exists(folder / "gen.gguf"), c.pinned);
    fs::create_directories(folder);
    fs::copy_file(tiny("tiny-gen.gguf"), folder / "mine.gguf");
    std::ofstream(folder / "notes.txt") << "the user's";
    ASSERT_TRUE(weights_->use_file(0, folder / "mine.gguf").has_value());
    const auto fetched = fetcher_->taken().size();

    ai_->set_wanted(false);
    ai_->remove_models();
    EXPECT_FALSE(fs::exists(folder / "gen.gguf"));
    EXPECT_TRUE(fs::exists(folder / "mine.gguf"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_EQ(ai_->triage_weights(), WeightState::off());
    EXPECT_FALSE(ai_->status().triage);

    ai_->set_wanted(true);
    settle();
    EXPECT_EQ(ai_->triage_weights(), WeightState::ready());
    EXPECT_TRUE(triage_runs());
    EXPECT_EQ(fetcher_->taken().size(), fetched);  // the chosen file is not downloaded again
    ai_->shutdown();
    ai_.reset();
    weights_->close();
  }
}

// A chosen file that has gone says so; it is never downloaded from the table instead.
TEST_F(ModelsOff, AChosenFileThatWentIsNamed) {
  table_.generation = ModelFile{"gen.gguf", "", "", 3'106'738'272};
  table_.embedding.reset();
  start_engine();
  fs::create_directories(dir_);
  fs::copy_file(tiny("tiny-gen.gguf"), dir_ / "moved.gguf");
  ASSERT_TRUE(weights_->use_file(0, dir_ / "moved.gguf").has_value());
  fs::remove(dir_ / "moved.gguf");
  EXPECT_EQ(ai_->triage_weights(), WeightState::failed("\u201cmoved.gguf\u201d is no longer there"));
  ai_->set_wanted(true);
  settle();
  EXPECT_TRUE(fetcher_->taken().empty());
}

TEST(RemoveAllExcept, KeepsTheKeptPathsAndTheFoldersHoldingThem) {
  fs::path d = fs::temp_directory_path() / ("velmorant-keep-" + std::to_string(::getpid()));
  fs::create_directories(d / "a" / "b");
  fs::create_directories(d / "c");
  std::ofstream(d / "a" / "b" / "kept") << "x";
  std::ofstream(d / "a" / "b" / "gone") << "x";
  std::ofstream(d / "a" / "gone") << "x";
  std::ofstream(d / "c" / "gone") << "x";
  remove_all_except(d / "a", {d / "a" / "b" / "kept"});
  remove_all_except(d / "c", {d / "a" / "b" / "kept"});
  EXPECT_TRUE(fs::exists(d / "a" / "b" / "kept"));
  EXPECT_FALSE(fs::exists(d / "a" / "b" / "gone"));
  EXPECT_FALSE(fs::exists(d / "a" / "gone"));
  EXPECT_FALSE(fs::exists(d / "c"));
  fs::remove_all(d);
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


// The application's compiler: makes the compiled folder, or fails, or leaves nothing.
class CompilingPort final : public embed::PlatformEmbedding {
 public:
  enum class Act { Make, Fail, Nothing };
  Act act = Act::Make;
  std::function<void()> during;
  int compiles = 0;
  std::string model_id() override { return "port"; }
  AiCall<std::vector<std::vector<float>>> embed(const embed::EmbeddingTensors& t) override {
    std::vector<std::vector<float>> out(t.token_counts.size(), std::vector<float>(768, 1.0f));
    return out;
  }
  void unload() override {}
  AiResult<void> compile(const fs::path& package, const fs::path& output) override {
    ++compiles;
    if (during) during();
    if (!fs::exists(package / "Manifest.json") || !fs::exists(package / "Data/com.apple.CoreML/weights/weight.bin")) {
      return std::unexpected(AiError::failed("package incomplete"));
    }
    if (act == Act::Fail) return std::unexpected(AiError::failed("boom"));
    if (act == Act::Make) {
      fs::create_directories(output);
      std::ofstream(output / "model.bin") << "compiled";
    }
    return {};
  }
};

class PackageWeights : public LocalWeights {
 protected:
  void SetUp() override {
    LocalWeights::SetUp();
    src_ = dir_.string() + "-src";
    fs::create_directories(src_);
    const char* contents[] = {R"({"version": 1})", "description bytes", "weight bytes ......",
                              std::string(128 * 1024, '\0').c_str(),
                              R"({"model": {"type": "BPE", "vocab": {"a": 97}, "merges": []}})"};
    const char* names[] = {"eg-Manifest.json", "eg-model.mlmodel", "eg-weight.bin", "eg-embeddings.bf16",
                           "eg-tokenizer.json"};
    EmbeddingPackage p;
    p.name = "eg";
    p.revision = std::string(40, 'a');
    ModelFile* files[] = {&p.manifest, &p.description, &p.weights, &p.token_table, &p.tokenizer};
    for (int i = 0; i < 5; ++i) {
      fs::path f = fs::path(src_) / names[i];
      if (i == 3) {
        std::ofstream(f, std::ios::binary).write(std::string(128 * 1024, '\0').data(), 128 * 1024);
      } else {
        std::ofstream(f) << contents[i];
      }
      *files[i] = {names[i], std::string("https://repo.example/") + names[i], sha256_of(f), fs::file_size(f)};
      fetcher_->sources[names[i]] = f;
      total_ += fs::file_size(f);
    }
    table_.generation.reset();
    table_.embedding_package = p;
    port_ = std::make_shared<CompilingPort>();
  }
  void TearDown() override {
    LocalWeights::TearDown();
    fs::remove_all(src_);
  }
  void start_with_port() {
    weights_ = LocalModelWeights::create({dir_ / "weights", {}, table_, fetcher_, clock_, port_});
    engine_ = AiEngineState::create({weights_->slot_builder(), weights_->maker()});
    PowerState ac;
    ac.on_ac = true;
    engine_->conditions()->replace_power(ac);
  }

  std::string src_;
  std::uint64_t total_ = 0;
  std::shared_ptr<CompilingPort> port_;
};

TEST_F(PackageWeights, DownloadsCompilesAndRunsThroughThePort) {
  fs::create_directories(dir_ / "weights" / "embedding" / std::string(40, 'b'));  // an older revision
  start_with_port();
  EXPECT_EQ(weights_->weight_state(1), WeightState::waiting(0, total_));
  install();
  EXPECT_EQ(weights_->weight_state(1), WeightState::ready());
  EXPECT_EQ(port_->compiles, 1);
  const fs::path dir = weights_->model_dir(1);
  EXPECT_TRUE(fs::is_directory(dir / "EmbeddingGemma2Text.mlmodelc"));
  EXPECT_FALSE(fs::exists(dir / "compiling"));
  EXPECT_FALSE(fs::exists(dir / "eg-weight.bin"));  // the compiled model replaces the package files
  EXPECT_FALSE(fs::exists(dir_ / "weights" / "embedding" / std::string(40, 'b')));
  EXPECT_EQ(engine::status(*engine_), (AiStatus{false, false, true}));
  AiSnapshot s = engine::snapshot(*engine_);
  EXPECT_EQ(s.embedding->key(), (EmbeddingModelKey{"port", "eg", std::string(40, 'a'), 768}));
  EXPECT_TRUE(block_on(s.embedding->embed({{"a"}, false, WorkPriority::Utility})).has_value());

  // Once compiled only the tokenizer and the token table count.
  fs::remove(dir / "eg-tokenizer.json");
  const auto& p = *table_.embedding_package;
  EXPECT_EQ(weights_->weight_state(1), WeightState::waiting(p.token_table.size, p.token_table.size + p.tokenizer.size));
}

TEST_F(PackageWeights, CompileFailuresAndRemovalDuringACompile) {
  struct Case {
    const char* name;
    CompilingPort::Act act;
    std::string failure;
  } cases[] = {
      {"port error", CompilingPort::Act::Fail, "runtime failed: boom"},
      {"no compiled folder", CompilingPort::Act::Nothing, "the compile left no model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "weights");
    port_->act = c.act;
    start_with_port();
    install();
    EXPECT_EQ(weights_->weight_state(1), WeightState::failed(c.failure));
    EXPECT_FALSE(fs::exists(weights_->model_dir(1) / "compiling"));
    weights_->close();
  }
  port_->act = CompilingPort::Act::Make;
  fs::remove_all(dir_ / "weights");
  start_with_port();
  port_->during = [this] {
    weights_->mark_removed();
    weights_->cancel_download();
  };
  install();
  EXPECT_TRUE(fs::is_empty(dir_ / "weights"));  // the result was thrown away and the folder cleared
  EXPECT_FALSE(engine::status(*engine_).embeddings);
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
