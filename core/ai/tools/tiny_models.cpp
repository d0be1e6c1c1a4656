// Writes the two small language-model files the tests and benchmarks run on: deterministic
// random weights in llama's layout with a byte-fallback vocabulary, written with ggml's own GGUF
// writer so that the runtime reads them exactly as it reads a real model.
//
//   velmorant_tiny_models <folder>
//
// writes <folder>/tiny-gen.gguf (64 wide, two layers, a chat template: about 0.5 MB),
// <folder>/tiny-embed.gguf (768 wide, one layer, mean pooling: about 12 MB), and two language
// models the model file check refuses: tiny-base.gguf (no chat template, as a base model) and
// tiny-odd-chat.gguf (a chat template llama.cpp does not recognise). The same build always writes
// the same bytes.
#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Shape {
  const char* file;
  int64_t width;
  int64_t layers;
  int64_t heads;
  int64_t ffn;
  uint32_t context;
  uint64_t seed;
  const char* chat;  // the chat template it carries (the generation model), or none
  bool embedding;    // pooled output (the embedding model)
};

// A chat template in the im_start form, which the runtime's template reader recognises by its
// markers.
constexpr const char* kChatTemplate =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' "
    "}}{% endif %}";
// A template with none of the markers llama.cpp's template reader knows.
constexpr const char* kOddTemplate = "{% for m in messages %}{{ m.content }}{% endfor %}";

constexpr Shape kGeneration{"tiny-gen.gguf", 64, 2, 4, 192, 4096, 0x5eed0001u, kChatTemplate, false};
constexpr Shape kEmbedding{"tiny-embed.gguf", 768, 1, 12, 256, 512, 0x5eed0002u, nullptr, true};
constexpr Shape kBase{"tiny-base.gguf", 64, 2, 4, 192, 4096, 0x5eed0001u, nullptr, false};
constexpr Shape kOddChat{"tiny-odd-chat.gguf", 64, 2, 4, 192, 4096, 0x5eed0001u, kOddTemplate, false};

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  float uniform() { return static_cast<float>(static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0); }
};

class Writer {
 public:
  explicit Writer(const Shape& s) : shape_(s), rng_{s.seed} {
    size_t bytes = 64 * 1024 * 1024;  // room for every tensor of the larger model
    ctx_ = ggml_init({bytes, nullptr, false});
    gguf_ = gguf_init_empty();
  }
  ~Writer() {
    gguf_free(gguf_);
    ggml_free(ctx_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool write(const std::filesystem::path& folder) {
    metadata();
    vocabulary();
    tensors();
    std::string path = (folder / shape_.file).string();
    return gguf_write_to_file(gguf_, path.c_str(), false);
  }

 private:
  void metadata() {
    const int64_t head_dim = shape_.width / shape_.heads;
    gguf_set_val_str(gguf_, "general.architecture", "llama");
    gguf_set_val_str(gguf_, "general.name", shape_.embedding ? "tiny-embed" : "tiny-gen");
    gguf_set_val_u32(gguf_, "general.alignment", 32);
    gguf_set_val_u32(gguf_, "llama.context_length", shape_.context);
    gguf_set_val_u32(gguf_, "llama.embedding_length", static_cast<uint32_t>(shape_.width));
    gguf_set_val_u32(gguf_, "llama.block_count", static_cast<uint32_t>(shape_.layers));
    gguf_set_val_u32(gguf_, "llama.feed_forward_length", static_cast<uint32_t>(shape_.ffn));
    gguf_set_val_u32(gguf_, "llama.attention.head_count", static_cast<uint32_t>(shape_.heads));
    gguf_set_val_u32(gguf_, "llama.attention.head_count_kv", static_cast<uint32_t>(shape_.heads));
    gguf_set_val_u32(gguf_, "llama.rope.dimension_count", static_cast<uint32_t>(head_dim));
    gguf_set_val_f32(gguf_, "llama.rope.freq_base", 10000.0f);
    gguf_set_val_f32(gguf_, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(gguf_, "llama.vocab_size", kVocab);
    if (shape_.embedding) gguf_set_val_u32(gguf_, "llama.pooling_type", 1);  // mean
    if (shape_.chat != nullptr) gguf_set_val_str(gguf_, "tokenizer.chat_template", shape_.chat);
  }

  // <unk>, <s>, </s>, one token per byte (every text encodes, byte by byte), and the word
  // boundary mark the tokenizer writes for a space, so that a space costs one token, not three.
  static constexpr uint32_t kVocab = 3 + 256 + 1;
  void vocabulary() {
    std::vector<std::string> names{"<unk>", "<s>", "</s>"};
    for (int b = 0; b < 256; ++b) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<0x%02X>", b);
      names.emplace_back(hex);
    }
    names.emplace_back("\xE2\x96\x81");
    std::vector<const char*> ptrs;
    for (auto& n : names) ptrs.push_back(n.c_str());
    std::vector<float> scores(kVocab, 0.0f);
    std::vector<int32_t> types(kVocab, 6);  // byte
    types[0] = 2;                           // unknown
    types[1] = 3;                           // control
    types[2] = 3;
    types[kVocab - 1] = 1;  // normal
    gguf_set_val_str(gguf_, "tokenizer.ggml.model", "llama");
    gguf_set_arr_str(gguf_, "tokenizer.ggml.tokens", ptrs.data(), ptrs.size());
    gguf_set_arr_data(gguf_, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
    gguf_set_arr_data(gguf_, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    gguf_set_val_u32(gguf_, "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_u32(gguf_, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(gguf_, "tokenizer.ggml.eos_token_id", 2);
    gguf_set_val_bool(gguf_, "tokenizer.ggml.add_bos_token", true);
    gguf_set_val_bool(gguf_, "tokenizer.ggml.add_eos_token", false);
    gguf_set_val_bool(gguf_, "tokenizer.ggml.add_space_prefix", false);
  }

  void add(const std::string& name, int64_t cols, int64_t rows, bool norm) {
    ggml_tensor* t = rows > 0 ? ggml_new_tensor_2d(ctx_, GGML_TYPE_F32, cols, rows)
                              : ggml_new_tensor_1d(ctx_, GGML_TYPE_F32, cols);
    ggml_set_name(t, name.c_str());
    auto* data = static_cast<float*>(t->data);
    const int64_t n = ggml_nelements(t);
    const float scale = 1.0f / std::sqrt(static_cast<float>(cols));
    for (int64_t i = 0; i < n; ++i) data[i] = norm ? 1.0f : rng_.uniform() * scale;
    gguf_add_tensor(gguf_, t);
  }

  void tensors() {
    const int64_t w = shape_.width;
    add("token_embd.weight", w, kVocab, false);
    add("output_norm.weight", w, 0, true);
    for (int64_t l = 0; l < shape_.layers; ++l) {
      const std::string b = "blk." + std::to_string(l) + ".";
      add(b + "attn_norm.weight", w, 0, true);
      add(b + "attn_q.weight", w, w, false);
      add(b + "attn_k.weight", w, w, false);
      add(b + "attn_v.weight", w, w, false);
      add(b + "attn_output.weight", w, w, false);
      add(b + "ffn_norm.weight", w, 0, true);
      add(b + "ffn_gate.weight", w, shape_.ffn, false);
      add(b + "ffn_up.weight", w, shape_.ffn, false);
      add(b + "ffn_down.weight", shape_.ffn, w, false);
    }
  }

  Shape shape_;
  Rng rng_;
  ggml_context* ctx_ = nullptr;
  gguf_context* gguf_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmorant_tiny_models <folder>\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  if (ec) {
    std::fprintf(stderr, "velmorant_tiny_models: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  for (const Shape* s : {&kGeneration, &kEmbedding, &kBase, &kOddChat}) {
    Writer w(*s);
    if (!w.write(argv[1])) {
      std::fprintf(stderr, "velmorant_tiny_models: could not write %s\n", s->file);
      return 1;
    }
  }
  return 0;
}
