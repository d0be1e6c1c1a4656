// The real path on the tiny models: the installer brings both models down, the slots fill, and
// the engine's worker triages, summarises and embeds messages of a real store; a second run over
// the same mail gives the same results.
#include <gtest/gtest.h>

#include <fstream>

#include "support/ai_fixture.hpp"
#include "support/tiny_models.hpp"
#include "velmorant/ai/embed/embedding_work.hpp"
#include "velmorant/ai/engine.hpp"
#include "velmorant/ai/triage/triage_decision.hpp"
#include "velmorant/ai/weights/local_weights.hpp"
#include "velmorant/store/ai/embedding_reads.hpp"

#ifdef VELMORANT_HAVE_LLAMA

namespace velmorant::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ai_testing::sha256_of;
using ai_testing::tiny;

// Copies the tiny models as a download would.
class CopyingFetcher final : public weights::PlatformWeightFetcher {
 public:
  std::expected<void, weights::WeightFetchError> fetch(const std::string& address, const fs::path& part,
                                                       std::uint64_t offset, std::uint64_t total) override {
    std::ifstream in(tiny(address.substr(address.rfind('/') + 1).c_str()), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(total - offset, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(part, std::ios::binary | std::ios::app).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return {};
  }
  void cancel() override {}
};

class EndToEnd : public ai_testing::AiFixture {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmorant-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One engine over the tiny models, run until the queued work is done; gives the triage rows,
  // the summaries and the vector count.
  std::vector<std::string> run_once(const std::vector<std::int64_t>& messages) {
    weights::ModelTable table;
    for (auto [slot, name] : {std::pair{&table.generation, "tiny-gen.gguf"}, {&table.embedding, "tiny-embed.gguf"}}) {
      *slot = weights::ModelFile{name, std::string("https://models.example/") + name, sha256_of(tiny(name)),
                                 fs::file_size(tiny(name))};
    }
    table.embedding_name = "tiny-embed";
    auto w = weights::LocalModelWeights::create({dir_, {}, table, std::make_shared<CopyingFetcher>(), nullptr});
    AiEngine engine({w->slot_builder(), w->maker()}, false, {std::make_shared<embed::EmbeddingWork>()});
    engine.power_changed({true, false, false, Thermal::nominal});  // on mains power: the installer starts
    EXPECT_TRUE(ai_testing::eventually([&] { return engine.status() == AiStatus{true, true, true}; }));
    EXPECT_EQ(engine.triage_weights(), WeightState::ready());
    EXPECT_EQ(engine.embedding_weights(), WeightState::ready());

    for (auto m : messages) {
      queue(m, "triage", 1);
      queue(m, "summarize", 2);
      queue(m, "embed", 5);
    }
    engine.start(store_handle());
    bool done = false;
    for (int i = 0; i < 240 && !done; ++i) {
      done = db_.int_of("SELECT count(*) FROM ai_work ").value_or(1) == 0;
      if (!done) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(done) << "work left: " << testing::PrintToString(db_.rows_of("SELECT message_id, task, attempts FROM ai_work"));
    engine.shutdown();
    auto rows = db_.rows_of("SELECT message_id, label, source, model_ver FROM triage ORDER BY message_id");
    for (auto& s : db_.rows_of("SELECT message_id, text, model FROM summary ORDER BY message_id")) rows.push_back(s);
    auto model = read::active_embedding_model(db_.store());
    rows.push_back("vectors " + std::to_string(model && *model ? read::vector_count(db_.store(), **model).value_or(0) : 0));
    return rows;
  }

  fs::path dir_;
};

TEST_F(EndToEnd, InstallsTheTinyModelsAndRunsTheQueuedWork) {
  std::vector<std::int64_t> messages{mail("m1", "Can we meet tomorrow at ten to go over the budget?", "Budget"),
                                     mail("m2", "Your order has shipped and will arrive on Friday.", "Shipping"),
                                     mail("m3", "\u0647\u0644 \u064A\u0645\u0643\u0646\u0646\u0627 \u0627\u0644\u0644\u0642\u0627\u0621 \u063A\u062F\u0627\u061F", "\u0645\u0648\u0639\u062F")};
  auto first = run_once(messages);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "vectors 3");
  int model_rows = 0;
  for (const auto& r : first) {
    if (r.find("|model|llama.cpp/tiny-gen/triage-v1") != std::string::npos) ++model_rows;
  }
  EXPECT_EQ(model_rows, 3) << testing::PrintToString(first);
  // Each model row: tier 2 (the runtime scores by logits), its reason the decision's outcome
  // label, a bar and the message's facts.
  for (const auto& row : db_.rows_of("SELECT tier, reason FROM triage WHERE source = 'model' ORDER BY message_id")) {
    SCOPED_TRACE(row);
    ASSERT_TRUE(row.starts_with("2|"));
    const std::string reason = row.substr(2);
    const auto bar = reason.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_TRUE(triage::decision::parse_outcome(reason.substr(0, bar)).has_value());
    EXPECT_GT(reason.size(), bar + 1);
  }
  // Every vector is stored twice over 768 values: int8 (768 bytes) and sign bits (96 bytes).
  EXPECT_EQ(db_.rows_of("SELECT length(embedding), length(coarse) FROM message_vec ORDER BY rowid"),
            std::vector<std::string>(3, "768|96"));

  // The same mail again from scratch: the same decisions, summaries and vectors.
  db_.exec("DELETE FROM triage; DELETE FROM summary; DELETE FROM message_vec; DELETE FROM ai_work");
  fs::remove_all(dir_);
  EXPECT_EQ(run_once(messages), first);
}

}  // namespace
}  // namespace velmorant::ai

#endif
