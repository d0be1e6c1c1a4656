#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/core_fixture.hpp"
#include "support/eventually.hpp"
#include "velmorant/ffi/ai/ai_engine.hpp"
#include "velmorant/ai/null_runtime.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/build_paths.h"

namespace velmorant {
namespace {

using core_testing::CoreFixture;
namespace fs = std::filesystem;

// The threads of this process with the given name.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  return n;
}

// Whether the count of threads named `name` comes to `n` within a few seconds (a new thread names
// itself once it runs).
bool comes_to(const std::string& name, int n) {
  return core_testing::eventually([&] { return threads_named(name) == n; }, std::chrono::seconds(5));
}

// A platform embedding port that is never called: only its presence matters here.
class AbsentEmbedding final : public ai::embed::PlatformEmbedding {
 public:
  std::string model_id() override { return "test"; }
  AiCall<std::vector<std::vector<float>>> embed(const ai::embed::EmbeddingTensors&) override {
    return pending_call<std::vector<std::vector<float>>>().first;
  }
  void unload() override {}
  AiResult<void> compile(const fs::path&, const fs::path&) override { return {}; }
};

class AiEngineTest : public CoreFixture {
 protected:
  std::shared_ptr<api::AiEngine> make(std::shared_ptr<ai::embed::PlatformEmbedding> embedding = nullptr) {
    return api::AiEngine::create((dir_.path() / "models").string(), std::nullopt, nullptr, nullptr,
                                 std::move(embedding), {DeviceKind::desktop, 8ULL << 30});
  }
  std::shared_ptr<Store> store_handle() {
    auto opened = core_->store();
    EXPECT_TRUE(opened);
    return opened ? *opened : nullptr;
  }
};

TEST_F(AiEngineTest, StartRunsOneWorkerThreadAndShutdownJoinsItForGood) {
  const int before = threads_named("velmorant-ai");
  auto engine = make();
  ASSERT_TRUE(engine->start(*core_));
  ASSERT_TRUE(engine->running_engine());
  EXPECT_TRUE(comes_to("velmorant-ai", before + 1));
  ASSERT_TRUE(engine->start(*core_));  // already running: still one worker
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(threads_named("velmorant-ai"), before + 1);

  auto running = engine->running_engine();
  engine->shutdown();
  EXPECT_EQ(threads_named("velmorant-ai"), before);
  EXPECT_EQ(engine->running_engine(), running);  // the slot keeps the stopped engine

  ASSERT_TRUE(engine->start(*core_));  // after shutdown: succeeds, starts nothing
  EXPECT_EQ(threads_named("velmorant-ai"), before);
  EXPECT_EQ(engine->running_engine(), running);
  engine->shutdown();  // again: nothing to join
}

TEST_F(AiEngineTest, ASecondCoreNeverReplacesTheFirstStore) {
  auto engine = make();
  ASSERT_TRUE(engine->start(*core_));
  auto other = Core::create({(dir_.path() / "other").string()}, clock_);
  ASSERT_TRUE(engine->start(*other));
  ASSERT_TRUE(engine->running_engine());
  EXPECT_EQ(engine->running_engine()->worker().store_handle(), store_handle());
  engine->shutdown();
}

TEST_F(AiEngineTest, AShutdownBeforeAnyStartLeavesTheSlotEmptyAndLaterStartsDoNothing) {
  auto engine = make();
  engine->shutdown();
  EXPECT_FALSE(engine->running_engine());
  ASSERT_TRUE(engine->start(*core_));
  EXPECT_FALSE(engine->running_engine());
}

TEST_F(AiEngineTest, AStoreThatCannotOpenIsReportedAndChangesNothing) {
  auto engine = make();
  auto unconfigured = Core::create({""});
  auto started = engine->start(*unconfigured);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_FALSE(engine->running_engine());
  ASSERT_TRUE(engine->start(*core_));
  EXPECT_TRUE(engine->running_engine());
  engine->shutdown();
}

// The facts name the model in use: the release's model when its download is pinned, an offered
// download by its file name, a chosen file by its name and size, and nothing without any.
TEST_F(AiEngineTest, ModelFactsNameTheModelInUse) {
  auto without = make();
  EXPECT_EQ(without->model_facts(), (AiModelFacts{{"", 0}, {"", 0}, false}));
  EXPECT_FALSE(without->table().embedding_package);
  ASSERT_TRUE(without->table().embedding);
  EXPECT_EQ(without->table().generation->name, "gemma-4-E2B-it-Q4_K_M.gguf");

  api::ModelPins pins;
  pins.generation = {"https://models.example/gemma.gguf", std::string(64, 'a')};
  pins.package_revision = std::string(40, 'b');
  for (api::PinnedFile* f : {&pins.manifest, &pins.description, &pins.weights, &pins.token_table, &pins.tokenizer}) {
    *f = {"https://models.example/f", std::string(64, 'c')};
  }
  auto pinned = api::AiEngine::create((dir_.path() / "models").string(), std::nullopt, nullptr, nullptr,
                                      std::make_shared<AbsentEmbedding>(), {}, api::model_table(pins));
  EXPECT_EQ(pinned->model_facts(),
            (AiModelFacts{{"Gemma 4 E2B", 3'106'738'272}, {"EmbeddingGemma 2", 584'745'430}, false}));
  ASSERT_TRUE(pinned->table().embedding_package);
  const auto& p = *pinned->table().embedding_package;
  EXPECT_EQ(p.manifest.size + p.description.size + p.weights.size + p.token_table.size + p.tokenizer.size,
            584'745'430u);
  EXPECT_EQ(p.token_table.name, "eg2-embeddings.bf16");

  auto offered = make();
  ASSERT_TRUE(offered->offer_downloads(ModelDownload{"small.gguf", "https://models.example/small.gguf", 1234,
                                                     std::string(64, 'a')},
                                       std::nullopt));
  EXPECT_EQ(offered->model_facts().triage, (ModelFact{"small.gguf", 1234}));

#ifdef VELMORANT_TINY_MODELS_DIR
  const std::filesystem::path tiny = std::filesystem::path(VELMORANT_TINY_MODELS_DIR) / "tiny-gen.gguf";
  if (std::filesystem::exists(tiny)) {  // a build with llama.cpp
    ASSERT_TRUE(offered->use_model_file(0, tiny.string()));
    EXPECT_EQ(offered->model_facts().triage, (ModelFact{"tiny-gen.gguf", std::filesystem::file_size(tiny)}));
  }
#endif
}

TEST_F(AiEngineTest, APlatformGenerationPortShowsInTheFacts) {
  auto engine = api::AiEngine::create((dir_.path() / "models").string(), std::nullopt, nullptr, null_runtime(),
                                      nullptr, {});
  EXPECT_TRUE(engine->model_facts().platform_generation);
}

TEST_F(AiEngineTest, UnpinnedModelsAreNotSupportedAndNothingIsFetched) {
  const auto table = api::model_table();
  EXPECT_TRUE(table.generation->sha256.empty());
  EXPECT_EQ(table.generation->size, 3'106'738'272u);
  auto engine = make();
  EXPECT_EQ(engine->engine().triage_weights().kind, WeightState::Kind::NotSupported);
}

// A deployment's downloads replace the table's entries when each is whole and safe, and only
// before the engine starts; a faulty one changes nothing.
TEST_F(AiEngineTest, OfferedDownloadsAreCheckedAndTakenOnlyBeforeTheStart) {
  auto engine = make();
  const ModelDownload good{"small.gguf", "https://models.example/small.gguf", 1234, std::string(64, 'a')};
  struct Case {
    const char* name;
    ModelDownload offer;
    std::string error;
  };
  const Case refused[] = {
      {"a folder", {"../small.gguf", good.url, 1, good.sha256}, "needs a plain file name"},
      {"http", {"small.gguf", "http://models.example/small.gguf", 1, good.sha256}, "needs an https address"},
      {"no size", {"small.gguf", good.url, 0, good.sha256}, "needs its size in bytes"},
      {"a short digest", {"small.gguf", good.url, 1, "abc"}, "needs its SHA-256 digest"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto offered = engine->offer_downloads(good, c.offer);
    ASSERT_FALSE(offered.has_value());
    EXPECT_NE(offered.error().message.find(c.error), std::string::npos) << offered.error().message;
    EXPECT_FALSE(engine->table().generation->sha256 == good.sha256);  // nothing changed
  }
  ASSERT_TRUE(engine->offer_downloads(good, std::nullopt).has_value());
  EXPECT_EQ(engine->table().generation->name, "small.gguf");
  EXPECT_EQ(engine->table().generation->size, 1234u);
  EXPECT_EQ(engine->engine().triage_weights(), WeightState::waiting(0, 1234));
  ASSERT_TRUE(engine->start(*core_));
  EXPECT_FALSE(engine->offer_downloads(good, good).has_value());
  engine->shutdown();
}

TEST_F(AiEngineTest, AModelFileNeedsAFullPathAndAModelThatExists) {
  auto engine = make();
  EXPECT_FALSE(engine->use_model_file(2, "/tmp/x.gguf").has_value());
  EXPECT_FALSE(engine->use_model_file(0, "relative.gguf").has_value());
  auto missing = engine->use_model_file(0, (dir_.path() / "none.gguf").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "\u201cnone.gguf\u201d is not a file that can be read.");
  EXPECT_EQ(engine->engine().triage_weights(), WeightState::not_supported());
}

TEST_F(CoreFixture, AiReachFollowsTheMessagesAccount) {
  const auto account = seed_demo();
  const auto message = count("SELECT min(id) FROM message");
  auto reach = core_->ai_reach(message);
  ASSERT_TRUE(reach) << reach.error().message;
  EXPECT_EQ(*reach, AiReach::LocalOnly);
  for (const auto& [text, expected] : {std::pair{"online", AiReach::Online}, {"Online", AiReach::LocalOnly},
                                       {"local", AiReach::LocalOnly}}) {
    auto set = core_->write([&, text = std::string(text)](WriteTx& tx) {
      return tx.conn.execute("UPDATE account SET ai_reach = ?1 WHERE id = ?2", text, account);
    });
    ASSERT_TRUE(set) << set.error().message;
    auto read = core_->ai_reach(message);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, expected) << text;
  }
  auto missing = core_->ai_reach(message + 1'000'000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);
}

TEST_F(CoreFixture, IndexProgressCountsQueuedEmbeddingsWithoutAModel) {
  seed_demo();
  auto cleared = core_->write([](WriteTx& tx) -> Status {
    if (auto done = tx.conn.exec("DELETE FROM ai_work"); !done) return done;
    return tx.conn.exec(
        "INSERT INTO ai_work(message_id, task, lane) SELECT id, 'embed', 5 FROM message ORDER BY id LIMIT 3");
  });
  ASSERT_TRUE(cleared) << cleared.error().message;
  auto progress = core_->search_index_progress();
  ASSERT_TRUE(progress) << progress.error().message;
  EXPECT_EQ(*progress, (SearchIndexProgress{0, 3}));
}

}  // namespace
}  // namespace velmorant
