/*
 * Answers chat prompts with a local GGUF model, either as generated text or as probabilities of
 * one-token options. Each request becomes a job on the runtime's own thread, which loads the model
 * if needed, formats and tokenises the prompt, evaluates it and reads the logits. The context
 * keeps several prompts in separate cache sequences, so a prompt that starts like an earlier one
 * has only its remainder evaluated. The jobs, unloading included, share the model state without a
 * mutex because they all run on that one thread.
 */
#include "velmorant/ai/llama/local_model_runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "llama/backend_init.hpp"
#include "llama/inference_thread.hpp"
#include "velmorant/ai/llama/backend.hpp"

#ifdef VELMORANT_HAVE_LLAMA
#include <llama.h>

#include "llama/library.hpp"
#endif

namespace velmorant::ai::llama {

#ifdef VELMORANT_HAVE_LLAMA

namespace {

// Prompts kept in the cache at once: one per triage order.
constexpr int kCachedPrompts = 4;

}  // namespace

struct LocalModelRuntime::State {
  LoadedModel m;
  // What each cache sequence holds, token by token, and when it was last used.
  std::vector<llama_token> cached[kCachedPrompts];
  // Stamps from `uses`, which is raised before it is stored, so 0 means never used and such a
  // sequence is taken first when matches are equal.
  std::uint64_t used[kCachedPrompts] = {};
  std::uint64_t uses = 0;
  // Atomic because callers read it from their own threads while a job may be writing it.
  std::atomic<std::uint64_t> last_evaluated{0};
  InferenceThread thread{"velmorant-llm"};  // last: stopped before the rest goes

  // The lists are cleared together with the model: a newly loaded context starts empty, and a list
  // left over would make evaluate() skip tokens the new cache does not hold.
  void release() {
    m.release();
    for (auto& c : cached) c.clear();
  }

  AiResult<void> load(const LocalModelOptions& options) {
    if (auto ready = ensure_backend(); !ready) return ready;
    auto cp = lib().llama_context_default_params();
    // With kv_unified off, the context is divided evenly among the sequences, so the product
    // leaves each of them kLocalContextTokens.
    cp.n_ctx = kLocalContextTokens * kCachedPrompts;
    cp.n_seq_max = kCachedPrompts;
    cp.n_batch = 512;
    cp.n_ubatch = 512;
    cp.kv_unified = false;
    return m.load(options.model_path, cp);
  }

  const llama_vocab* vocab() const { return lib().llama_model_get_vocab(m.model); }

  // `special` is true for a formatted prompt, whose chat markers must become single tokens, and
  // false for an option, which must get no start or end token added.
  AiResult<std::vector<llama_token>> tokenize(const std::string& text, bool special) const {
    std::vector<llama_token> tokens;
    if (!llama::tokenize(vocab(), text, special, tokens)) {
      return std::unexpected(AiError::failed("the text could not be tokenised"));
    }
    return tokens;
  }

  AiResult<std::string> format(const LocalModelOptions& options, const ChatPrompt& prompt) const {
    // The model's own template wins; the one from the options is used only when the model has
    // none. With neither, the prompt is refused as unsupported.
    const char* tmpl = lib().llama_model_chat_template(m.model, nullptr);
    if (tmpl == nullptr && !options.builtin_template.empty()) tmpl = options.builtin_template.c_str();
    if (tmpl == nullptr) return std::unexpected(AiError::unsupported());
    std::vector<llama_chat_message> chat;
    size_t chars = prompt.system.size() + prompt.user.size();
    if (!prompt.system.empty()) chat.push_back({"system", prompt.system.c_str()});
    for (const ChatExample& e : prompt.examples) {
      chat.push_back({"user", e.user.c_str()});
      chat.push_back({"assistant", e.assistant.c_str()});
      chars += e.user.size() + e.assistant.size();
    }
    chat.push_back({"user", prompt.user.c_str()});
    // The size is an estimate, as the template's markers are not counted in `chars`. The call
    // returns the full length even when the buffer is too small: 100 characters give 456 bytes,
    // and a result of 500 leads to a resize and a second call. The `true` argument opens the
    // assistant's turn at the end, so the next token is the start of the answer.
    std::string out(2 * chars + 256, '\0');
    int32_t n = lib().llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, out.data(),
                                          static_cast<int32_t>(out.size()));
    if (n > static_cast<int32_t>(out.size())) {
      out.resize(static_cast<size_t>(n));
      n = lib().llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, out.data(), n);
    }
    if (n < 0) return std::unexpected(AiError::unsupported());
    out.resize(static_cast<size_t>(n));
    return out;
  }

  // Evaluates the prompt in one cache sequence, reusing the longest start any sequence already
  // holds; returns the sequence. The logits of the prompt's last token are then available.
  AiResult<int> evaluate(const std::vector<llama_token>& prompt) {
    // The longest common start wins, and among equal matches the least recently used sequence. If
    // sequence 0 holds 1 2 3 4, sequence 1 holds 1 2 and the prompt is 1 2 3 9, sequence 0 is
    // chosen with best = 3: its 4 is dropped, only 9 is decoded and last_evaluated becomes 1.
    int seq = 0;
    size_t best = 0;
    for (int s = 0; s < kCachedPrompts; ++s) {
      const auto& c = cached[s];
      size_t common = 0;
      while (common < c.size() && common < prompt.size() && c[common] == prompt[common]) ++common;
      if (common > best || (common == best && used[s] < used[seq])) {
        best = common;
        seq = s;
      }
    }
    // The last prompt token is always evaluated again: its logits are what the caller reads.
    if (best == prompt.size()) --best;
    // At least one token is left to decode from here on. This relies on prompt_tokens() refusing
    // an empty prompt, for which the decrement above would wrap around.
    llama_memory_t mem = lib().llama_get_memory(m.ctx);
    // Everything from position `best` on is removed from the cache, and the list is cut to the
    // same length, so both agree before new tokens are added.
    lib().llama_memory_seq_rm(mem, seq, static_cast<llama_pos>(best), -1);
    cached[seq].resize(best);
    used[seq] = ++uses;
    auto done = feed(seq, prompt, best);
    if (!done) {
      // Some chunks may have been decoded before the failure, so the whole sequence is dropped
      // along with its list and nothing half-finished is reused.
      lib().llama_memory_seq_rm(mem, seq, -1, -1);
      cached[seq].clear();
      return std::unexpected(done.error());
    }
    last_evaluated.store(prompt.size() - best);
    return seq;
  }

  // Decodes tokens [from, end) at their positions in `seq`; logits only for the last one.
  AiResult<void> feed(int seq, const std::vector<llama_token>& tokens, size_t from) {
    // Must not exceed the n_batch set in load(), the most tokens one decode call accepts. For 700
    // tokens from position 100, the chunks are 512 and 88, and only position 699 asks for logits.
    const size_t chunk = 512;
    llama_batch batch = lib().llama_batch_init(static_cast<int32_t>(chunk), 0, 1);
    for (size_t at = from; at < tokens.size(); at += chunk) {
      size_t n = std::min(chunk, tokens.size() - at);
      batch.n_tokens = static_cast<int32_t>(n);
      for (size_t i = 0; i < n; ++i) {
        batch.token[i] = tokens[at + i];
        batch.pos[i] = static_cast<llama_pos>(at + i);
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = seq;
        batch.logits[i] = (at + i + 1 == tokens.size()) ? 1 : 0;
      }
      if (lib().llama_decode(m.ctx, batch) != 0) {
        lib().llama_batch_free(batch);
        return std::unexpected(AiError::failed("the model could not evaluate the prompt"));
      }
      // The list grows only after its chunk has been decoded, so it never names tokens that were
      // not evaluated.
      cached[seq].insert(cached[seq].end(), tokens.begin() + static_cast<std::ptrdiff_t>(at),
                         tokens.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    lib().llama_batch_free(batch);
    return {};
  }

  // The prompt's tokens, checked against the context.
  AiResult<std::vector<llama_token>> prompt_tokens(const LocalModelOptions& options, const ChatPrompt& prompt,
                                                   std::uint32_t room) {
    auto text = format(options, prompt);
    if (!text) return std::unexpected(text.error());
    auto tokens = tokenize(*text, true);
    if (!tokens) return tokens;
    if (tokens->empty()) return std::unexpected(AiError::failed("the prompt is empty"));
    // Prompt and answer share one sequence's part of the context. `room` is the number of tokens
    // kept for the answer: max_tokens when generating, 1 when scoring. A sum that exactly fills
    // the context is accepted.
    if (tokens->size() + room > kLocalContextTokens) return std::unexpected(AiError::too_long());
    return tokens;
  }

  // The next-token probability of each option's one token after the prompt.
  AiResult<std::vector<float>> score(const LocalModelOptions& options, const ChatPrompt& prompt,
                                     const std::vector<std::string>& option_texts) {
    // Options are tokenised before the prompt is evaluated, so an unusable one is refused before
    // the costly step.
    if (auto loaded = load(options); !loaded) return std::unexpected(loaded.error());
    std::vector<llama_token> option_tokens;
    for (const std::string& o : option_texts) {
      auto t = tokenize(o, false);
      if (!t) return std::unexpected(t.error());
      // A single evaluation gives probabilities for the next token only, so an option that splits
      // into several tokens cannot be scored.
      if (t->size() != 1) return std::unexpected(AiError::unsupported());
      option_tokens.push_back(t->front());
    }
    auto tokens = prompt_tokens(options, prompt, 1);
    if (!tokens) return std::unexpected(tokens.error());
    if (auto seq = evaluate(*tokens); !seq) return std::unexpected(seq.error());
    std::vector<float> p = next_probabilities();
    std::vector<float> scores;
    // The probabilities are taken over the whole vocabulary, so the scores of the options need not
    // add up to 1.
    for (llama_token t : option_tokens) scores.push_back(p[static_cast<size_t>(t)]);
    return scores;
  }

  // Probabilities of the next token after the last evaluation.
  std::vector<float> next_probabilities() const {
    const int32_t n_vocab = lib().llama_vocab_n_tokens(vocab());
    const float* logits = lib().llama_get_logits_ith(m.ctx, -1);
    std::vector<float> p(logits, logits + n_vocab);
    // Subtracting the largest logit keeps every exponent at or below 0, so exp cannot overflow.
    // Logits 100 and 98 become 1 and 0.135, then 0.881 and 0.119 after division by their sum;
    // exp(100) itself does not fit a float.
    float top = *std::max_element(p.begin(), p.end());
    double sum = 0;
    for (float& v : p) {
      v = std::exp(v - top);
      sum += v;
    }
    for (float& v : p) v = static_cast<float>(v / sum);
    return p;
  }
};

LocalModelRuntime::LocalModelRuntime(LocalModelOptions options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {}

LocalModelRuntime::~LocalModelRuntime() = default;

GenCaps LocalModelRuntime::caps() { return {kLocalContextTokens, Scoring::Logits}; }

GenModelKey LocalModelRuntime::model_key() {
  std::string stem = options_.model_path.filename().string();
  // Drops the five characters of the extension: "tiny.gguf" gives "tiny". The folder is not part
  // of the key.
  if (stem.ends_with(".gguf")) stem.resize(stem.size() - 5);
  return {"llama.cpp", stem, std::nullopt};
}

AiCall<GenOutcome> LocalModelRuntime::generate(const GenRequest& given) {
  return state_->thread.start<GenOutcome>([this, request = given]() -> AiResult<GenOutcome> {
    State& s = *state_;
    if (auto loaded = s.load(options_); !loaded) return std::unexpected(loaded.error());
    auto tokens = s.prompt_tokens(options_, request.prompt, request.max_tokens);
    if (!tokens) return std::unexpected(tokens.error());
    auto seq = s.evaluate(*tokens);
    if (!seq) return std::unexpected(seq.error());
    std::string text;
    // Prompt and answer in one list, because feed() takes a token's position from its index.
    std::vector<llama_token> all = *tokens;
    std::uint64_t evaluated = s.last_evaluated.load();
    for (std::uint32_t i = 0; i < request.max_tokens; ++i) {
      const int32_t n_vocab = lib().llama_vocab_n_tokens(s.vocab());
      const float* logits = lib().llama_get_logits_ith(s.m.ctx, -1);
      // Always the most likely token, with no sampling; on a tie the lowest token id wins.
      llama_token next = static_cast<llama_token>(std::max_element(logits, logits + n_vocab) - logits);
      if (lib().llama_vocab_is_eog(s.vocab(), next)) break;
      char piece[256];
      int32_t n = lib().llama_token_to_piece(s.vocab(), next, piece, sizeof piece, 0, false);
      if (n > 0) text.append(piece, static_cast<size_t>(n));
      // The last token's text is already added and nobody will read the logits after it, so it is
      // not decoded. With max_tokens 3 and no earlier end, three tokens are picked and two are
      // fed.
      if (i + 1 == request.max_tokens) break;
      all.push_back(next);
      // Only the new token is decoded. feed() also records it in the sequence's list, so a later
      // prompt that repeats this answer can reuse it.
      auto fed = s.feed(*seq, all, all.size() - 1);
      if (!fed) return std::unexpected(fed.error());
      ++evaluated;
    }
    s.last_evaluated.store(evaluated);
    return GenOutcome::answer(std::move(text));
  });
}

AiCall<std::vector<float>> LocalModelRuntime::score_options(const ChatPrompt& prompt,
                                                           const std::vector<std::string>& options) {
  return state_->thread.start<std::vector<float>>(
      [this, prompt, options]() -> AiResult<std::vector<float>> { return state_->score(options_, prompt, options); });
}

AiCall<ChoiceOutcome> LocalModelRuntime::choose(const ChatPrompt& prompt, const std::vector<std::string>& options) {
  // Refused before anything is queued: without options there is no index to pick.
  if (options.empty()) return std::unexpected(AiError::unsupported());
  return state_->thread.start<ChoiceOutcome>([this, prompt, options]() -> AiResult<ChoiceOutcome> {
    auto scores = state_->score(options_, prompt, options);
    if (!scores) return std::unexpected(scores.error());
    // On equal scores the first option wins.
    auto best = std::max_element(scores->begin(), scores->end()) - scores->begin();
    return ChoiceOutcome::pick(static_cast<std::uint32_t>(best));
  });
}

// Runs as a job behind those already queued, so it never frees a model in use, and blocks the
// caller until it is done. A job on this thread must not call it, since it would wait for itself.
void LocalModelRuntime::unload() {
  (void)block_on(state_->thread.start<bool>([this]() -> AiResult<bool> {
    state_->release();
    return true;
  }));
}

std::uint64_t LocalModelRuntime::last_evaluated() const { return state_->last_evaluated.load(); }

#else  // a build without llama.cpp

struct LocalModelRuntime::State {};

LocalModelRuntime::LocalModelRuntime(LocalModelOptions options) : options_(std::move(options)) {}
LocalModelRuntime::~LocalModelRuntime() = default;
// A context of 0 tokens and scoring by votes, as there are no logits to read in this build.
GenCaps LocalModelRuntime::caps() { return {0, Scoring::Votes}; }
GenModelKey LocalModelRuntime::model_key() { return {"llama.cpp", {}, std::nullopt}; }
// This and the two calls below return their error at once, without a thread.
AiCall<GenOutcome> LocalModelRuntime::generate(const GenRequest&) {
  return std::unexpected(AiError::not_configured(std::string(kNoRuntime)));
}
AiCall<std::vector<float>> LocalModelRuntime::score_options(const ChatPrompt&, const std::vector<std::string>&) {
  return std::unexpected(AiError::not_configured(std::string(kNoRuntime)));
}
AiCall<ChoiceOutcome> LocalModelRuntime::choose(const ChatPrompt&, const std::vector<std::string>&) {
  return std::unexpected(AiError::not_configured(std::string(kNoRuntime)));
}
void LocalModelRuntime::unload() {}
std::uint64_t LocalModelRuntime::last_evaluated() const { return 0; }

#endif

}  // namespace velmorant::ai::llama
