// The embedding runtime over the application's port: tensors built here, the port's answer
// checked and scaled, its errors passed on, the input model loaded once and unloaded on request.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velmorant/ai/embed/platform_embedding.hpp"

namespace velmorant::ai::embed {
namespace {

namespace fs = std::filesystem;

// Stands in for the application's side. It keeps each tensor record it is given and answers with a
// vector per text whose first two values are 3 and 4, so its length is 5 and scaling to length 1
// gives 0.6 and 0.8.
class FakePort final : public PlatformEmbedding {
 public:
  std::string id = "fake-1";
  std::optional<AiError> error;
  std::vector<EmbeddingTensors> seen;
  int unloads = 0;
  // Length of the second vector only, so a request with a single text is not affected by it.
  size_t wide = kEmbeddingDims;

  std::string model_id() override { return id; }
  AiCall<std::vector<std::vector<float>>> embed(const EmbeddingTensors& t) override {
    // Stored before the error check, so an empty list proves that the port was not asked at all.
    seen.push_back(t);
    if (error) return std::unexpected(*error);
    std::vector<std::vector<float>> out;
    // The port gets no texts, only tensors, so the number of token counts tells how many vectors
    // are due.
    for (size_t i = 0; i < t.token_counts.size(); ++i) {
      std::vector<float> v(i == 1 ? wide : kEmbeddingDims, 0.0f);
      v[0] = 3.0f;
      v[1] = 4.0f;
      out.push_back(v);
    }
    return out;
  }
  void unload() override { ++unloads; }
  AiResult<void> compile(const fs::path&, const fs::path&) override { return {}; }
};

class PlatformEmbeddingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmorant-platform-embed-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // A small character vocabulary with ASCII codes as ids. It has the letters of the test texts
    // and those that the added prefixes need.
    std::ofstream(dir_ / "tokenizer.json")
        << R"({"model": {"type": "BPE", "vocab": {"a": 97, "b": 98, " ": 32, "t": 116, "i": 105, "l": 108, "e": 101,)"
           R"( ":": 58, "n": 110, "o": 111, "|": 124, "x": 120, "s": 115, "k": 107, "r": 114, "c": 99, "h": 104,)"
           R"( "u": 117, "q": 113, "y": 121}, "merges": []}})";
    int fd = ::open((dir_ / "table.bf16").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // The vocabulary's highest id is 124, so 200 rows are enough and a full-size table is not
    // needed. If open failed, ftruncate gets -1 and fails, so this one check covers both calls.
    ASSERT_EQ(::ftruncate(fd, 200 * kRowBytes), 0);
    ::close(fd);
    port_ = std::make_shared<FakePort>();
    conditions_ = std::make_shared<AiConditions>();
    // The port and the conditions are shared with the runtime, so a test can change either after
    // construction and the next call sees it. The compiled model is never created, since only its
    // path is passed on.
    rt_ = std::make_unique<PlatformEmbeddingRuntime>(
        PlatformEmbeddingFiles{dir_ / "model.compiled", dir_ / "table.bf16", dir_ / "tokenizer.json", "eg", "rev1"},
        port_, conditions_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::shared_ptr<FakePort> port_;
  std::shared_ptr<AiConditions> conditions_;
  std::unique_ptr<PlatformEmbeddingRuntime> rt_;
};

TEST_F(PlatformEmbeddingTest, BuildsTensorsAndScalesTheAnswer) {
  EXPECT_EQ(rt_->key(), (EmbeddingModelKey{"fake-1", "eg", "rev1", 768}));
  port_->id = "fake-2";
  // The runtime part of the key is asked from the port each time and not kept from construction.
  EXPECT_EQ(rt_->key().runtime, "fake-2");

  auto v = block_on(rt_->embed({{"ab", "ba"}, true, WorkPriority::Background}));
  ASSERT_TRUE(v.has_value()) << v.error().display();
  ASSERT_EQ(v->size(), 2u);
  // The second vector is checked, which also shows that scaling does not stop after the first.
  EXPECT_FLOAT_EQ((*v)[1][0], 0.6f);
  EXPECT_FLOAT_EQ((*v)[1][1], 0.8f);
  ASSERT_EQ(port_->seen.size(), 1u);
  EXPECT_EQ(port_->seen[0].function, "embed_64");
  EXPECT_EQ(port_->seen[0].model_path, (dir_ / "model.compiled").string());
  EXPECT_EQ(port_->seen[0].priority, WorkPriority::Background);

  auto none = block_on(rt_->embed({{}, false, WorkPriority::Utility}));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(port_->seen.back().function, "embed_256");  // the port is asked even with no texts
}

TEST_F(PlatformEmbeddingTest, PassesPortErrorsAndFaultyAnswersOn) {
  // The second vector is one value too long, and the whole request fails although the first is
  // right.
  port_->wide = 769;
  auto wrong = block_on(rt_->embed({{"a", "b"}, false, WorkPriority::Utility}));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), AiError::failed("the model returned a vector of the wrong length"));
  // Each error must come back unchanged, including its text, since callers act differently on a
  // busy model and a missing one.
  for (const AiError& e : {AiError::rate_limited(), AiError::failed("gpu lost"), AiError::not_configured("off")}) {
    port_->error = e;
    auto r = block_on(rt_->embed({{"a"}, false, WorkPriority::Utility}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), e);
  }
}

TEST_F(PlatformEmbeddingTest, MemoryPressureRefusesOnlyALoadAndUnloadEmptiesTheSlot) {
  PowerState pressed;
  pressed.memory_pressure = true;
  conditions_->replace_power(pressed);
  // Nothing has been loaded yet, so this request would have to load the tokenizer and table. Under
  // memory pressure it is refused as rate limited, which tells the caller to try again later.
  auto refused = block_on(rt_->embed({{"a"}, false, WorkPriority::Utility}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AiError::rate_limited());
  EXPECT_TRUE(port_->seen.empty());
  conditions_->replace_power(PowerState{});
  ASSERT_TRUE(block_on(rt_->embed({{"a"}, false, WorkPriority::Utility})).has_value());
  conditions_->replace_power(pressed);
  // Pressure alone does not stop a request once the input model is in memory.
  EXPECT_TRUE(block_on(rt_->embed({{"a"}, false, WorkPriority::Utility})).has_value());
  rt_->unload();
  EXPECT_EQ(port_->unloads, 1);
  // Refused again, so unload dropped the runtime's own input model and did not merely tell the
  // port.
  EXPECT_EQ(block_on(rt_->embed({{"a"}, false, WorkPriority::Utility})).error(), AiError::rate_limited());

  // With the file gone and the pressure lifted, the error shows that the tokenizer is read from
  // disk again after an unload.
  fs::remove(dir_ / "tokenizer.json");
  conditions_->replace_power(PowerState{});
  EXPECT_EQ(block_on(rt_->embed({{"a"}, false, WorkPriority::Utility})).error(), AiError::failed("bad tokenizer"));
}

}  // namespace
}  // namespace velmorant::ai::embed
