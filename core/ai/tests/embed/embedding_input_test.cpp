// Embedding input tensors: prefixes, the character cut, the length caps, the half-precision
// packing and the failure texts, over sparse token tables of the real size.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "velmorant/ai/embed/embedding_input.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::ai::embed {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string utf8(char32_t c) {
  std::string s;
  velmorant::utf8::append(s, c);
  return s;
}

// Reads one packed value back, low byte first. Rows are 1,024 bytes and lie text after text, so
// with 64 positions per text, component 3 at position 2 of text 1 starts at byte (64 + 2) * 1024 +
// 6 = 67,590.
uint16_t half_at(const EmbeddingTensors& t, size_t text, size_t pos, size_t component) {
  size_t at = ((text * t.sequence_len) + pos) * kRowBytes + component * 2;
  return static_cast<uint16_t>(t.inputs_embeds[at] | (t.inputs_embeds[at + 1] << 8));
}

class EmbeddingInput : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run at the same time out of each other's files,
  // and the first remove_all clears what an aborted run with the same id left behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmorant-embed-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // One token per character, its id the code point; "a" is dropped before the model, so runs
    // of it cost no tokens; two added tokens name the last row and the first id past it.
    Json vocab = Json::object();
    // The range reaches past ASCII so that é and È, used in the tests below, have tokens whose
    // table rows can be told from their code points.
    for (char32_t c = 0x20; c < 0x300; ++c) vocab[utf8(c)] = static_cast<uint32_t>(c);
    Json def = {
        {"added_tokens", {{{"id", kTableRows - 1}, {"content", "<last>"}}, {{"id", kTableRows}, {"content", "<out>"}}}},
        {"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"String", "a"}}}, {"behavior", "Removed"}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}}};
    tokenizer_ = dir_ / "tokenizer.json";
    std::ofstream(tokenizer_) << def.dump();
    table_ = dir_ / "table.bf16";
    make_table(table_, kTableBytes);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A sparse table: every row reads as zeros except those written.
  static void make_table(const fs::path& path, uint64_t size) {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Growing an empty file this way sets its full length without writing data, so a table of the
    // real size costs almost no time or disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  // Writes row `id`, component j holding value(j).
  template <typename F>
  void put_row(uint32_t id, F value) {
    // The table stores each 16-bit value low byte first, whatever the byte order of the machine
    // running the test.
    uint8_t row[kRowBytes];
    for (size_t j = 0; j < kRowWidth; ++j) {
      uint16_t v = value(j);
      row[2 * j] = static_cast<uint8_t>(v & 0xFF);
      row[2 * j + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Opened without O_TRUNC, so the file keeps its length and the rows written before.
    int fd = ::open(table_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A failed assertion returns from this helper only; the test that called it goes on.
    ASSERT_EQ(::pwrite(fd, row, kRowBytes, static_cast<off_t>(id) * kRowBytes), static_cast<ssize_t>(kRowBytes));
    ::close(fd);
  }

  std::shared_ptr<EmbeddingInputModel> model() {
    // A load that fails is reported here and gives null, so each test asserts the pointer before
    // using it.
    auto m = load_embedding_input_model(tokenizer_, table_);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text);
    return m ? *m : nullptr;
  }

  fs::path dir_, tokenizer_, table_;
};

// A bfloat16 is the upper half of a 32-bit float, so 0x3F80 is 1.0. Half-precision values between
// 16 and 32 lie 1/64 apart, which is why the scaled result is exactly 22.625. The largest finite
// half is 65,504, and anything well above it becomes infinity.
TEST(ScaledHalf, ConvertsWithRoundToNearestEven) {
  struct Case {
    uint16_t bf16, half;
  } cases[] = {
      {0x3F80, 0x4DA8},  // 1.0 → 22.625
      {0x0000, 0x0000},  {0x8000, 0x8000},
      {0x7F80, 0x7C00},  // infinity
      {0xFF80, 0xFC00},
      {0x4780, 0x7C00},  // 65,536 × 22.6 is too large
      {0x7FC0, 0x7E00},  // NaN stays NaN
      {0x3380, 0x0017},  // 2^-24 × 22.6: a subnormal, 22.63 units → 23
      {0x2F80, 0x0000},  // far below the smallest subnormal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bf16);
    EXPECT_EQ(scaled_half(c.bf16), c.half);
  }
}

TEST_F(EmbeddingInput, PacksEveryBfloat16ValueAsItsScaledHalf) {
  // 65,536 values fill 128 rows (ids 0x20 … 0x9F); one document spells those ids.
  for (uint32_t r = 0; r < 128; ++r) {
    // Row r holds the 512 values from r * 512 on, so the value expected at any place follows from
    // the row and component alone.
    put_row(0x20 + r, [r](size_t j) { return static_cast<uint16_t>(r * kRowWidth + j); });
  }
  // With 1.0 in the start row, position 0 must read 0x4DA8, which shows that the start token comes
  // before the prefix.
  put_row(kStartId, [](size_t) { return uint16_t{0x3F80}; });
  std::string text;
  for (char32_t c = 0x20; c < 0xA0; ++c) {
    // The tokenizer drops "a", so it would add no position and is left out of the text as well.
    if (c != 'a') text += utf8(c);
  }
  auto m = model();
  ASSERT_TRUE(m);
  auto t = embedding_tensors(*m, std::vector<std::string>{text}, false, WorkPriority::Background, "/m");
  ASSERT_TRUE(t.has_value()) << t.error().text;
  // Start and end tokens, 20 prefix tokens and 127 characters make 149, below the cap of 256, so
  // nothing is cut from the text.
  ASSERT_EQ(t->token_counts, (std::vector<uint32_t>{2 + 20 + 127}));
  EXPECT_EQ(half_at(*t, 0, 0, 0), 0x4DA8);
  // The text begins after the start token and the 20 prefix tokens, at position 21.
  size_t pos = 1 + 20;
  for (uint32_t r = 0; r < 128; ++r) {
    // The row of "a" has no position in the tensor, so pos must not advance for it.
    if (0x20 + r == 'a') continue;
    for (size_t j = 0; j < kRowWidth; ++j) {
      uint16_t v = static_cast<uint16_t>(r * kRowWidth + j);
      // The comparison is on bit patterns, so NaN values can be checked like the others. ASSERT
      // stops at the first mismatch instead of reporting thousands.
      ASSERT_EQ(half_at(*t, 0, pos, j), scaled_half(v)) << "value " << v;
    }
    ++pos;
  }
  EXPECT_EQ(t->priority, WorkPriority::Background);
}

TEST_F(EmbeddingInput, CountsCapsAndCut) {
  // The end row is the only one written here. All others read as zero, so 0x4DA8 marks the end
  // token's place and nothing else.
  put_row(kEndId, [](size_t j) { return static_cast<uint16_t>(0x3F80); });
  auto m = model();
  ASSERT_TRUE(m);
  // The cut after 8,000 characters keeps one é. Counted in bytes it would fall between the two
  // bytes of that é and leave broken UTF-8. The 7,999 letters cost no tokens, so the count stays
  // far from the length cap and shows the character cut alone.
  std::string cut_inside = std::string(7999, 'a') + "\u00E9\u00E9";  // 8,001 characters, two bytes each at the end
  struct Case {
    const char* name;
    std::string text;
    bool query;
    uint32_t count;
  } cases[] = {
      {"empty document", "", false, 20 + 2},
      {"empty query", "", true, 29 - 2 + 2},  // "a" twice in the query prefix
      {"document of 300 tokens", std::string(300, 'x'), false, 256},
      {"query of 300 tokens", std::string(300, 'x'), true, 64},
      {"cut before the 8,001st character", cut_inside, false, 20 + 1 + 2},
  };
  // The long texts would need 20 + 300 + 2 = 322 and 27 + 300 + 2 = 329 tokens. They come out at
  // 256 and 64 with the end row still last, so the cap shortens the text and never drops the end
  // token.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = embedding_tensors(*m, std::vector<std::string>{c.text}, c.query, WorkPriority::Utility, "/m");
    ASSERT_TRUE(t.has_value()) << t.error().text;
    EXPECT_EQ(t->token_counts, std::vector<uint32_t>{c.count});
    uint32_t len = c.query ? kQueryLength : kDocumentLength;
    EXPECT_EQ(t->sequence_len, len);
    EXPECT_EQ(t->inputs_embeds.size(), size_t{len} * kRowBytes);
    // The last filled position holds the end row; past it everything is zero.
    EXPECT_EQ(half_at(*t, 0, c.count - 1, 7), 0x4DA8);
    for (size_t p = c.count; p < len; ++p) ASSERT_EQ(half_at(*t, 0, p, 0), 0);
  }
}

TEST_F(EmbeddingInput, NoTextsAndRecordFields) {
  auto m = model();
  ASSERT_TRUE(m);
  // The literal is in two pieces because "b" is a hex digit and would otherwise be read as part of
  // the \xFF escape. The byte 0xFF is not valid UTF-8, so it appears in the record as U+FFFD.
  auto t = embedding_tensors(*m, {}, false, WorkPriority::Utility, "/models/a\xFF" "b.mlmodelc");
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->token_counts.empty());
  EXPECT_TRUE(t->inputs_embeds.empty());
  EXPECT_EQ(t->function, "embed_256");
  EXPECT_EQ(t->sequence_len, 256u);
  EXPECT_EQ(t->hidden_size, 512u);
  EXPECT_EQ(t->model_path, "/models/a\uFFFDb.mlmodelc");
  auto q = embedding_tensors(*m, std::vector<std::string>{"x", "y"}, true, WorkPriority::Utility, "/m");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->function, "embed_64");
  // Two queries of 64 rows at 1,024 bytes each; both are filled up to the full sequence length,
  // however short the text.
  EXPECT_EQ(q->inputs_embeds.size(), 2u * 65'536);
}

TEST_F(EmbeddingInput, FailureTexts) {
  // The last row of the table is still valid; the next id is the first that must be refused.
  put_row(kTableRows - 1, [](size_t) { return uint16_t{0x3F80}; });
  auto m = model();
  ASSERT_TRUE(m);
  auto last = embedding_tensors(*m, std::vector<std::string>{"<last>"}, true, WorkPriority::Utility, "/m");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(half_at(*last, 0, 28, 0), 0x4DA8);  // start, 27 prefix ids, the last row

  // One bad text fails the whole request, even though "ok" before it could be embedded.
  auto out = embedding_tensors(*m, std::vector<std::string>{"ok", "<out>"}, true, WorkPriority::Utility, "/m");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), AiError::failed("token outside the table"));
  // A lone lead byte is not UTF-8, so the tokenizer refuses the text before any row is read.
  auto bad = embedding_tensors(*m, std::vector<std::string>{"\xC3"}, true, WorkPriority::Utility, "/m");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), AiError::failed("tokenizer"));

  // A table that ends inside row 0xC8: that row fails, lower rows still read afterwards.
  fs::path short_table = dir_ / "short.bf16";
  // The file has 200 full rows and half of the next, 205,312 bytes. Loading accepts it, and the
  // missing half shows only when that row is read.
  make_table(short_table, 0xC8 * kRowBytes + 512);
  auto s = load_embedding_input_model(tokenizer_, short_table);
  ASSERT_TRUE(s.has_value());
  auto cut = embedding_tensors(**s, std::vector<std::string>{"\u00C8"}, false, WorkPriority::Utility, "/m");
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), AiError::failed("token table"));
  EXPECT_TRUE(embedding_tensors(**s, std::vector<std::string>{"x"}, false, WorkPriority::Utility, "/m").has_value());

  struct Load {
    const char* name;
    fs::path tokenizer, table;
    const char* error;
  } loads[] = {
      {"missing tokenizer", dir_ / "none.json", table_, "bad tokenizer"},
      {"table as tokenizer", short_table, table_, "bad tokenizer"},
      {"missing table", tokenizer_, dir_ / "none.bf16", "no token table"},
  };
  for (const Load& l : loads) {
    SCOPED_TRACE(l.name);
    // Loading reports a tokenizer that is missing and one that is not JSON with the same text.
    auto r = load_embedding_input_model(l.tokenizer, l.table);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AiError::failed(l.error));
  }
}

TEST_F(EmbeddingInput, ConcurrentRequestsGiveTheSameBytes) {
  for (uint32_t id : {uint32_t{'x'}, uint32_t{'y'}, uint32_t{'z'}, kStartId, kEndId}) {
    // Every row gets its own values, and they differ along the row too, so a row read for the
    // wrong token or at the wrong offset changes the bytes.
    put_row(id, [id](size_t j) { return static_cast<uint16_t>(0x3C00 + id + j); });
  }
  auto m = model();
  ASSERT_TRUE(m);
  std::vector<std::string> first{"xyz", "zyx"}, second{"yy", "xz"};
  // Both requests first run one after the other, and these answers are the reference for the
  // threaded rounds.
  auto a1 = embedding_tensors(*m, first, false, WorkPriority::Utility, "/m");
  auto b1 = embedding_tensors(*m, second, false, WorkPriority::Utility, "/m");
  ASSERT_TRUE(a1 && b1);
  for (int round = 0; round < 4; ++round) {
    // Both results start as errors, so a thread that never stored its answer is caught by the
    // assertion after the joins.
    std::expected<EmbeddingTensors, AiError> a2 = std::unexpected(AiError::failed("")), b2 = a2;
    // The threads share one model but ask for different texts, so any buffer or file position
    // shared between calls would mix their rows.
    std::thread ta([&] { a2 = embedding_tensors(*m, first, false, WorkPriority::Utility, "/m"); });
    std::thread tb([&] { b2 = embedding_tensors(*m, second, false, WorkPriority::Utility, "/m"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a2 && b2);
    EXPECT_EQ(a2->inputs_embeds, a1->inputs_embeds);
    EXPECT_EQ(b2->inputs_embeds, b1->inputs_embeds);
  }
}

}  // namespace
}  // namespace velmorant::ai::embed
