#include "velmorant/ai/llama/backend.hpp"

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <string>
#include <utility>

#include "llama/backend_init.hpp"
#include "velmorant/build_paths.h"
#include "llama/inference_thread.hpp"

#ifdef VELMORANT_HAVE_LLAMA
#include <ggml-backend.h>
#include <llama.h>

#include "llama/library.hpp"
#endif

namespace velmorant::ai::llama {
namespace {

void default_sink(LogLevel level, std::string_view line) {
  if (level == LogLevel::Warn || level == LogLevel::Error) {
    std::fprintf(stderr, "llama.cpp: %.*s\n", static_cast<int>(line.size()), line.data());
  }
}

// llama.cpp writes a line in pieces (a continuation piece carries the level of the one before);
// whole lines go to the sink.
struct LogRouter {
  std::mutex mutex;
  LogSink sink = default_sink;
  std::string pending;
  LogLevel pending_level = LogLevel::Info;

  void take(LogLevel level, bool continuation, std::string_view text) {
    LogSink out;
    std::string lines;
    LogLevel lines_level;
    {
      std::lock_guard lock(mutex);
      if (!continuation && pending.empty()) pending_level = level;
      pending.append(text);
      size_t cut = pending.rfind('\n');
      if (cut == std::string::npos) return;
      lines = pending.substr(0, cut);
      pending.erase(0, cut + 1);
      lines_level = pending_level;  // read here: another thread may start the next line at once
      out = sink;
    }
    size_t start = 0;
    while (start <= lines.size()) {
      size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      std::string_view line(lines.data() + start, end - start);
      if (!line.empty() && out) out(lines_level, line);
      start = end + 1;
    }
  }
};

LogRouter& router() {
  // never destroyed: the core's threads may still use it while the process exits
  static LogRouter& r = *new LogRouter;
  return r;
}

}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard lock(router().mutex);
  router().sink = sink ? std::move(sink) : LogSink(default_sink);
}

#ifdef VELMORANT_HAVE_LLAMA

bool available() { return true; }

namespace {

void route(ggml_log_level level, const char* text, void*) {
  if (text == nullptr) return;
  LogLevel ours = LogLevel::Info;
  bool continuation = false;
  switch (level) {
    case GGML_LOG_LEVEL_DEBUG: ours = LogLevel::Debug; break;
    case GGML_LOG_LEVEL_WARN: ours = LogLevel::Warn; break;
    case GGML_LOG_LEVEL_ERROR: ours = LogLevel::Error; break;
    case GGML_LOG_LEVEL_CONT: continuation = true; break;
    default: break;
  }
  router().take(ours, continuation, text);
}

}  // namespace

AiResult<void> ensure_backend() {
  if (auto loaded = load_library(); !loaded) return std::unexpected(loaded.error());
  static std::once_flag once;
  std::call_once(once, [] {
    lib().llama_log_set(route, nullptr);
    // The CPU backend is one of several builds for different processors, loaded at run time.
    lib().ggml_backend_load_all_from_path(VELMORANT_LLAMA_LIB_DIR);
    lib().llama_backend_init();
  });
  return {};
}

AiResult<void> LoadedModel::load(const std::filesystem::path& path, llama_context_params params,
                                 const std::function<AiResult<void>(llama_model*)>& check) {
  if (ctx != nullptr) return {};
  if (auto ready = ensure_backend(); !ready) return ready;
  auto mp = lib().llama_model_default_params();
  mp.n_gpu_layers = 0;
  model = lib().llama_model_load_from_file(path.c_str(), mp);
  if (model == nullptr) return std::unexpected(AiError::failed("the model file could not be loaded"));
  if (check) {
    if (auto ok = check(model); !ok) {
      release();
      return ok;
    }
  }
  params.n_threads = InferenceThread::compute_threads(lib().llama_model_n_params(model));
  params.n_threads_batch = params.n_threads;
  params.no_perf = true;
  ctx = lib().llama_init_from_model(model, params);
  if (ctx == nullptr) {
    release();
    return std::unexpected(AiError::failed("the model context could not be made"));
  }
  return {};
}

void LoadedModel::release() {
  const bool loaded = ctx != nullptr || model != nullptr;
  if (ctx != nullptr) lib().llama_free(ctx);
  if (model != nullptr) lib().llama_model_free(model);
  ctx = nullptr;
  model = nullptr;
#if defined(__GLIBC__)
  // glibc keeps what was freed for the next allocation: the context's buffers were allocated on
  // the inference thread, in that thread's own arena, and above a threshold that grows with
  // every large free, so they stay resident. Hand the free pages of every arena back.
  if (loaded) ::malloc_trim(0);
#else
  (void)loaded;
#endif
}

bool tokenize(const llama_vocab* vocab, std::string_view text, bool special, std::vector<llama_token>& out) {
  out.resize(text.size() + 8);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int32_t n = lib().llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), out.data(),
                               static_cast<int32_t>(out.size()), special, special);
    if (n >= 0) {
      out.resize(static_cast<size_t>(n));
      return true;
    }
    out.resize(static_cast<size_t>(-static_cast<int64_t>(n)));
  }
  out.clear();
  return false;
}

#else

bool available() { return false; }
AiResult<void> ensure_backend() { return {}; }

#endif

}  // namespace velmorant::ai::llama
