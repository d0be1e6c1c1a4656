/*
 * Decides whether a file on disk can serve as a model for a given role, and lists the candidates
 * in a folder. check_model_file goes from cheap to costly: file status and size, the four magic
 * bytes, the GGUF header, a vocabulary-only load, then the demands of the role. The first check
 * that fails ends it with a sentence that starts with the file's name, so facts come back only
 * when the checks that ran have passed.
 */
#include "velmorant/ai/llama/model_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "llama/backend_init.hpp"
#include "velmorant/ai/llama/backend.hpp"
#include "velmorant/ai/runtime.hpp"

#ifdef VELMORANT_HAVE_LLAMA
#include <gguf.h>
#include <llama.h>

#include "llama/library.hpp"
#endif

namespace velmorant::ai::llama {
namespace {

namespace fs = std::filesystem;

// Takes the last path component alone, so messages built with it leave out the folder.
std::string quoted(const fs::path& path) { return fmt::format("\u201c{}\u201d", path.filename().string()); }

}  // namespace

// Built from name and size, not from the contents or the folder: “m.gguf” of 1024 bytes gives
// “m.gguf:1024”. Files that agree in both share one fingerprint.
std::string file_fingerprint(const fs::path& path, std::uint64_t size) {
  return fmt::format("{}:{}", path.filename().string(), size);
}

// Looks at the folder itself, not at subfolders, and matches “.gguf” by exact case. A folder that
// cannot be opened gives an empty list; an error partway ends the walk and keeps what was found so
// far.
std::vector<fs::path> model_files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one entry whose status cannot be read is passed over. Sharing
    // ec would end the whole loop.
    std::error_code e;
    if (it->path().extension() == ".gguf" && it->is_regular_file(e)) found.push_back(it->path());
  }
  // The order of a directory_iterator is unspecified; sorting makes the result repeatable.
  std::ranges::sort(found);
  return found;
}

std::expected<ModelFileFacts, std::string> check_model_file(const fs::path& path, ModelRole role,
                                                            std::string_view fallback_template) {
  const std::string name = quoted(path);
  auto fault = [&](std::string_view what) { return std::unexpected(fmt::format("{} {}", name, what)); };
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fault("is not a file that can be read.");
  ModelFileFacts facts;
  facts.size = fs::file_size(path, ec);
  if (ec) return fault(fmt::format("cannot be read: {}.", ec.message()));
  {
    // The scope closes the stream before the library opens the same path. A file shorter than four
    // bytes sets the fail bit in read and gets the same message as a wrong magic.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fault("cannot be opened.");
    char magic[4] = {};
    in.read(magic, sizeof magic);
    if (!in || std::string_view(magic, 4) != "GGUF") return fault("is not a GGUF model file.");
  }
  if (!available()) return fault(fmt::format("cannot be used: {}.", kNoRuntime));
#ifdef VELMORANT_HAVE_LLAMA
  if (auto ready = ensure_backend(); !ready) return fault(fmt::format("cannot be used: {}.", ready.error().text));
  // The first field asks for no allocation and the second for no tensor context, so the header is
  // parsed without reading the weights.
  gguf_init_params params{true, nullptr};
  gguf_context* g = lib().gguf_init_from_file(path.c_str(), params);
  if (g == nullptr) return fault("is damaged: its GGUF header cannot be read.");
  // Tensor offsets count from the start of the data section, so its offset is added to each. With
  // data at 1024 and tensors at 0 (400 bytes) and 416 (100 bytes), needed ends at 1540, and a file
  // of 1500 bytes is reported as incomplete.
  std::uint64_t needed = lib().gguf_get_data_offset(g);
  for (int64_t i = 0, n = lib().gguf_get_n_tensors(g); i < n; ++i) {
    needed = std::max<std::uint64_t>(needed, lib().gguf_get_data_offset(g) + lib().gguf_get_tensor_offset(g, i) +
                                                 lib().gguf_get_tensor_size(g, i));
  }
  const int64_t arch = lib().gguf_find_key(g, "general.architecture");
  // The type is checked before the value is read because the gguf getters abort on a mismatch.
  if (arch >= 0 && lib().gguf_get_kv_type(g, arch) == GGUF_TYPE_STRING) facts.architecture = lib().gguf_get_val_str(g, arch);
  if (!facts.architecture.empty()) {
    // These keys carry the architecture as prefix, such as “bert.embedding_length”, so they can be
    // looked up only once it is known.
    const int64_t width = lib().gguf_find_key(g, (facts.architecture + ".embedding_length").c_str());
    if (width >= 0 && lib().gguf_get_kv_type(g, width) == GGUF_TYPE_UINT32) facts.width = lib().gguf_get_val_u32(g, width);
    // Only the key's presence counts, not its value. The role checks below demand it for embedding
    // and refuse it for generation.
    facts.pooled = lib().gguf_find_key(g, (facts.architecture + ".pooling_type").c_str()) >= 0;
  }
  std::string chat_template;
  bool has_template = false;
  if (const int64_t key = lib().gguf_find_key(g, "tokenizer.chat_template");
      key >= 0 && lib().gguf_get_kv_type(g, key) == GGUF_TYPE_STRING) {
    chat_template = lib().gguf_get_val_str(g, key);
    has_template = true;
  }
  // Freed ahead of the error returns below, so none of them has to do it. The strings read above
  // were copied out first, since gguf_get_val_str points into g.
  lib().gguf_free(g);
  if (needed > facts.size) {
    return fault(fmt::format("is incomplete: it holds {} bytes of the {} its model needs.", facts.size, needed));
  }
  if (facts.architecture.empty()) return fault("names no model architecture.");
  // Loading the vocabulary alone reads the architecture's settings: llama.cpp refuses what it
  // does not know, without touching the weights.
  auto mp = lib().llama_model_default_params();
  mp.vocab_only = true;
  mp.n_gpu_layers = 0;
  llama_model* model = lib().llama_model_load_from_file(path.c_str(), mp);
  if (model == nullptr) {
    return fault(fmt::format("is a \u201c{}\u201d model, which this build of llama.cpp cannot load.", facts.architecture));
  }
  lib().llama_model_free(model);
  if (role == ModelRole::embedding && facts.width != static_cast<long long>(kEmbeddingDims)) {
    return fault(fmt::format("has {} dimensions; the embedding model needs {}.", facts.width, kEmbeddingDims));
  }
  if (role == ModelRole::embedding && !facts.pooled) {
    return fault("is not an embedding model: it declares no pooling of its output.");
  }
  if (role == ModelRole::generation && facts.pooled) {
    return fault("is an embedding model; choose it as the embedding model instead.");
  }
  if (role == ModelRole::generation) {
    // Every request is a chat turned into text by the model's template, as the runtime does it.
    if (!has_template && fallback_template.empty()) {
      return fault("has no chat template: it is a base model, which cannot follow instructions. Choose an instruct "
                   "(chat) model.");
    }
    // The model's own template wins over the fallback. The copy into a string also gives the
    // terminating zero that c_str needs and a string_view lacks.
    const std::string tmpl = has_template ? chat_template : std::string(fallback_template);
    const llama_chat_message chat[] = {{"system", "Sort this message."}, {"user", "Hello"}};
    // The size is not a limit on the check: the call returns the full length even when the text
    // does not fit, and a negative number only on failure.
    std::string out(1024, '\0');
    if (lib().llama_chat_apply_template(tmpl.c_str(), chat, 2, true, out.data(), static_cast<int32_t>(out.size())) < 0) {
      return fault("has a chat template that this build of llama.cpp cannot apply. Choose another instruct (chat) "
                   "model.");
    }
  }
#endif
  return facts;
}

}  // namespace velmorant::ai::llama
