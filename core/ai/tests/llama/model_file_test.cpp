// The check a model file the user gives must pass, on the tiny models and damaged copies of them:
// each fault gets a sentence naming the file; a good file gives its facts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/tiny_models.hpp"
#include "velmorant/ai/llama/model_file.hpp"

#ifdef VELMORANT_HAVE_LLAMA
#include <gguf.h>

namespace velmorant::ai::llama {
namespace {

namespace fs = std::filesystem;
using ai_testing::tiny;

class ModelFileCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmorant-model-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The first `bytes` of a tiny model under another name.
  fs::path cut(const char* source, const char* name, std::uintmax_t bytes) {
    std::string data(fs::file_size(tiny(source)), '\0');
    std::ifstream(tiny(source), std::ios::binary).read(data.data(), static_cast<std::streamsize>(data.size()));
    const fs::path out = dir_ / name;
    std::ofstream(out, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
    return out;
  }
  // A GGUF file whose architecture no llama.cpp knows.
  fs::path unknown_architecture() {
    const fs::path out = dir_ / "strange.gguf";
    gguf_context* g = gguf_init_empty();
    gguf_set_val_str(g, "general.architecture", "velmorant-unknown");
    gguf_set_val_u32(g, "velmorant-unknown.embedding_length", 768);
    gguf_write_to_file(g, out.c_str(), false);
    gguf_free(g);
    return out;
  }

  fs::path dir_;
};

TEST_F(ModelFileCheck, GoodFilesGiveTheirFacts) {
  auto gen = check_model_file(tiny("tiny-gen.gguf"), ModelRole::generation);
  ASSERT_TRUE(gen.has_value()) << gen.error();
  EXPECT_EQ(gen->architecture, "llama");
  EXPECT_EQ(gen->width, 64);
  EXPECT_FALSE(gen->pooled);
  EXPECT_EQ(gen->size, fs::file_size(tiny("tiny-gen.gguf")));
  auto emb = check_model_file(tiny("tiny-embed.gguf"), ModelRole::embedding);
  ASSERT_TRUE(emb.has_value()) << emb.error();
  EXPECT_EQ(emb->width, 768);
  EXPECT_TRUE(emb->pooled);
}

TEST_F(ModelFileCheck, EachFaultIsNamedWithTheFile) {
  const fs::path text = dir_ / "notes.gguf";
  std::ofstream(text) << "These are not weights.\n";
  const fs::path empty = dir_ / "empty.gguf";
  std::ofstream{empty};
  const auto embed_size = fs::file_size(tiny("tiny-embed.gguf"));
  struct Case {
    const char* name;
    fs::path file;
    ModelRole role;
    std::string error;
  };
  const Case cases[] = {
      {"missing", dir_ / "gone.gguf", ModelRole::generation, "\u201cgone.gguf\u201d is not a file that can be read."},
      {"a folder", dir_, ModelRole::generation, "is not a file that can be read."},
      {"not GGUF", text, ModelRole::generation, "\u201cnotes.gguf\u201d is not a GGUF model file."},
      {"empty", empty, ModelRole::embedding, "\u201cempty.gguf\u201d is not a GGUF model file."},
      {"header cut", cut("tiny-embed.gguf", "head.gguf", 64), ModelRole::embedding,
       "\u201chead.gguf\u201d is damaged: its GGUF header cannot be read."},
      {"weights cut", cut("tiny-embed.gguf", "half.gguf", embed_size / 2), ModelRole::embedding,
       "\u201chalf.gguf\u201d is incomplete: it holds " + std::to_string(embed_size / 2) + " bytes of the " +
           std::to_string(embed_size) + " its model needs."},
      {"unknown architecture", unknown_architecture(), ModelRole::generation,
       "\u201cstrange.gguf\u201d is a \u201cvelmorant-unknown\u201d model, which this build of llama.cpp cannot load."},
      {"embedding of another width", tiny("tiny-gen.gguf"), ModelRole::embedding,
       "\u201ctiny-gen.gguf\u201d has 64 dimensions; the embedding model needs 768."},
      {"embedding model as the language model", tiny("tiny-embed.gguf"), ModelRole::generation,
       "\u201ctiny-embed.gguf\u201d is an embedding model; choose it as the embedding model instead."},
      {"a base model without a chat template", tiny("tiny-base.gguf"), ModelRole::generation,
       "\u201ctiny-base.gguf\u201d has no chat template: it is a base model, which cannot follow instructions. "
       "Choose an instruct (chat) model."},
      {"a chat template llama.cpp cannot apply", tiny("tiny-odd-chat.gguf"), ModelRole::generation,
       "\u201ctiny-odd-chat.gguf\u201d has a chat template that this build of llama.cpp cannot apply. Choose another "
       "instruct (chat) model."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_model_file(c.file, c.role);
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().ends_with(c.error)) << checked.error();
  }
}

// A base model passes when the runtime is given a template of its own for it; an embedding model
// needs no template.
TEST_F(ModelFileCheck, AFallbackTemplateStandsInForAMissingOne) {
  EXPECT_TRUE(check_model_file(tiny("tiny-base.gguf"), ModelRole::generation, "chatml").has_value());
  EXPECT_FALSE(check_model_file(tiny("tiny-base.gguf"), ModelRole::generation, "no-such-template").has_value());
  EXPECT_TRUE(check_model_file(tiny("tiny-embed.gguf"), ModelRole::embedding).has_value());
}

TEST_F(ModelFileCheck, TheFolderListsItsGgufFilesByName) {
  fs::copy_file(tiny("tiny-gen.gguf"), dir_ / "b.gguf");
  fs::copy_file(tiny("tiny-embed.gguf"), dir_ / "a.gguf");
  std::ofstream(dir_ / "readme.txt") << "x";
  fs::create_directories(dir_ / "folder.gguf");
  EXPECT_EQ(model_files_in(dir_), (std::vector<fs::path>{dir_ / "a.gguf", dir_ / "b.gguf"}));
  EXPECT_TRUE(model_files_in(dir_ / "none").empty());
}

}  // namespace
}  // namespace velmorant::ai::llama

#endif
