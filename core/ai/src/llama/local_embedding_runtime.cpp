/*
 * Turns texts into embedding vectors with a local GGUF model. A request is copied into a job for
 * the runtime's own thread, which loads the model if needed, then puts a prefix before each text,
 * tokenises it, cuts it to a token limit and decodes it alone, with mean pooling. The mutex is
 * held for the whole job, because unloading happens on the caller's thread. The model's width is
 * checked before a context is made, so vectors of another width never come out.
 */
#include "velmorant/ai/llama/local_embedding_runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "llama/backend_init.hpp"
#include "llama/inference_thread.hpp"
#include "velmorant/ai/embed/embedding_input.hpp"
#include "velmorant/ai/embed/unit_vectors.hpp"
#include "velmorant/ai/llama/backend.hpp"

#ifdef VELMORANT_HAVE_LLAMA
#include <gguf.h>
#include <llama.h>

#include "llama/library.hpp"
#endif

namespace velmorant::ai::llama {

std::string wrong_width_text(long long dims) {
  return fmt::format("the embedding model has {} dimensions, the store holds {}", dims, kEmbeddingDims);
}

#ifdef VELMORANT_HAVE_LLAMA

std::optional<long long> gguf_width(const std::filesystem::path& model_path) {
  if (!load_library()) return std::nullopt;
  // The first field asks for the metadata alone, without allocating tensor data, so even a large
  // model is examined cheaply.
  gguf_init_params params{true, nullptr};
  gguf_context* g = lib().gguf_init_from_file(model_path.c_str(), params);
  if (g == nullptr) return std::nullopt;
  std::optional<long long> width;
  // The width is stored under a key that starts with the architecture's name: for "bert" it is
  // "bert.embedding_length". The type is checked before each read, since the getters accept only
  // the matching type. A missing key leaves the result empty.
  int64_t arch = lib().gguf_find_key(g, "general.architecture");
  if (arch >= 0 && lib().gguf_get_kv_type(g, arch) == GGUF_TYPE_STRING) {
    std::string key = std::string(lib().gguf_get_val_str(g, arch)) + ".embedding_length";
    int64_t k = lib().gguf_find_key(g, key.c_str());
    if (k >= 0 && lib().gguf_get_kv_type(g, k) == GGUF_TYPE_UINT32) width = lib().gguf_get_val_u32(g, k);
  }
  lib().gguf_free(g);
  return width;
}

struct LocalEmbeddingRuntime::State {
  std::mutex mutex;  // guards the model against unload from another thread
  LoadedModel m;
  InferenceThread thread{"velmorant-embed"};  // last: stopped before the rest goes

  AiResult<void> load(const LocalEmbeddingOptions& options) {
    if (m.ctx != nullptr) return {};
    // Memory pressure only stops a model from being loaded; one already in memory keeps answering.
    // Without `conditions` the test is skipped.
    if (options.conditions && options.conditions->power().memory_pressure) {
      return std::unexpected(AiError::rate_limited());
    }
    // Has to come before the first lib() call, which aborts the process when the library is not
    // loaded.
    if (auto ready = ensure_backend(); !ready) return ready;
    auto cp = lib().llama_context_default_params();
    // Mean pooling needs the whole text in one pass, so context, batch and micro-batch all have
    // the size of the longest document.
    cp.n_ctx = embed::kDocumentLength;
    cp.n_batch = embed::kDocumentLength;
    cp.n_ubatch = embed::kDocumentLength;
    cp.n_seq_max = 1;
    cp.embeddings = true;
    cp.pooling_type = LLAMA_POOLING_TYPE_MEAN;
    return m.load(options.model_path, cp, [](llama_model* model) -> AiResult<void> {
      const int32_t dims = lib().llama_model_n_embd(model);
      if (dims != static_cast<int32_t>(kEmbeddingDims)) return std::unexpected(AiError::failed(wrong_width_text(dims)));
      return {};
    });
  }

  AiResult<std::vector<float>> one(const std::string& text, uint32_t cap) {
    const llama_vocab* vocab = lib().llama_model_get_vocab(m.model);
    std::vector<llama_token> tokens;
    if (!tokenize(vocab, text, true, tokens)) return std::unexpected(AiError::failed("the text could not be tokenised"));
    // With a cap of 4, the tokens S a b c d E become S a b c, and then S a b E if the model adds
    // an end token.
    if (tokens.size() > cap) {
      // The cap counts the special tokens: an end token the model adds stays last.
      bool ends = lib().llama_vocab_get_add_eos(vocab);
      tokens.resize(cap);
      if (ends) tokens.back() = lib().llama_vocab_eos(vocab);
    }
    // Every text starts again at position 0 of sequence 0, so what the previous text left there
    // has to go first.
    lib().llama_memory_clear(lib().llama_get_memory(m.ctx), true);
    llama_batch batch = lib().llama_batch_init(static_cast<int32_t>(tokens.size()), 0, 1);
    batch.n_tokens = static_cast<int32_t>(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      batch.token[i] = tokens[i];
      batch.pos[i] = static_cast<llama_pos>(i);
      batch.n_seq_id[i] = 1;
      batch.seq_id[i][0] = 0;
      batch.logits[i] = 1;
    }
    int rc = lib().llama_decode(m.ctx, batch);
    lib().llama_batch_free(batch);
    if (rc != 0) return std::unexpected(AiError::failed("the model could not evaluate the text"));
    const float* pooled = lib().llama_get_embeddings_seq(m.ctx, 0);
    if (pooled == nullptr) return std::unexpected(AiError::failed("the model gave no pooled output"));
    // Copied out because the pooled values belong to the context and the next decode overwrites
    // them.
    return std::vector<float>(pooled, pooled + lib().llama_model_n_embd(m.model));
  }
};

LocalEmbeddingRuntime::LocalEmbeddingRuntime(LocalEmbeddingOptions options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {}

LocalEmbeddingRuntime::~LocalEmbeddingRuntime() = default;

EmbeddingModelKey LocalEmbeddingRuntime::key() {
  return {"llama.cpp", options_.name, options_.version, kEmbeddingDims};
}

AiCall<std::vector<std::vector<float>>> LocalEmbeddingRuntime::embed(const EmbedRequest& given) {
  using Vectors = std::vector<std::vector<float>>;
  // The request is captured by value: the job may start after the caller's own request is gone.
  return state_->thread.start<Vectors>([this, request = given]() -> AiResult<Vectors> {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (auto loaded = s.load(options_); !loaded) return std::unexpected(loaded.error());
    const std::string_view prefix = request.query ? embed::kQueryPrefix : embed::kDocumentPrefix;
    const uint32_t cap = request.query ? embed::kQueryLength : embed::kDocumentLength;
    Vectors out;
    out.reserve(request.texts.size());
    std::string input;
    for (const std::string& text : request.texts) {
      // The prefix goes first, so the cut at the cap takes tokens from the end of the text. One
      // text that fails ends the job, and no vectors are returned for the others.
      input.assign(prefix);
      input.append(embed::kept_text(text));
      auto v = s.one(input, cap);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return embed::unit_vectors(std::move(out), request.texts.size());
  });
}

// Waits for a running embed job to finish. The next job finds no context and loads the model
// again.
void LocalEmbeddingRuntime::unload() {
  std::lock_guard lock(state_->mutex);
  state_->m.release();
}

#else  // a build without llama.cpp

// Gives the same answer as for a file that cannot be read as a model.
std::optional<long long> gguf_width(const std::filesystem::path&) { return std::nullopt; }

struct LocalEmbeddingRuntime::State {};
LocalEmbeddingRuntime::LocalEmbeddingRuntime(LocalEmbeddingOptions options) : options_(std::move(options)) {}
LocalEmbeddingRuntime::~LocalEmbeddingRuntime() = default;
EmbeddingModelKey LocalEmbeddingRuntime::key() { return {"llama.cpp", options_.name, options_.version, kEmbeddingDims}; }
// The error is returned directly; this build has no thread to queue on.
AiCall<std::vector<std::vector<float>>> LocalEmbeddingRuntime::embed(const EmbedRequest&) {
  return std::unexpected(AiError::not_configured(std::string(kNoRuntime)));
}
void LocalEmbeddingRuntime::unload() {}

#endif

}  // namespace velmorant::ai::llama
