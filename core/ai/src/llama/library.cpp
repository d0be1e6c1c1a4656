#ifdef VELMORANT_HAVE_LLAMA
#include "llama/library.hpp"

#include <cstdlib>
#include <string>

#include "velmorant/build_paths.h"
#include "velmorant/loader/shared_library.hpp"

namespace velmorant::ai::llama {
namespace {

// libllama by its soname in the build's folder of llama.cpp's libraries (where the CPU backends
// are loaded from too): a name alone would be looked up beside whatever calls dlopen, which is
// not always the program (a sanitizer's interceptor is another library). Its dependencies
// (libggml, libggml-base) are found beside it and come with it; its handle finds their functions.
const std::expected<Library, std::string>& loaded() {
  static const std::expected<Library, std::string> once = [] {
    const std::string file = std::string(VELMORANT_LLAMA_LIB_DIR) + "/" + VELMORANT_LLAMA_SONAME;
    return loader::SharedLibrary::table<Library>("model library", file.c_str(), [](loader::SharedLibrary& so, Library& lib) {
      so.take(lib.llama_log_set, "llama_log_set");
      so.take(lib.llama_backend_init, "llama_backend_init");
      so.take(lib.ggml_backend_load_all_from_path, "ggml_backend_load_all_from_path");
      so.take(lib.llama_model_default_params, "llama_model_default_params");
      so.take(lib.llama_context_default_params, "llama_context_default_params");
      so.take(lib.llama_model_load_from_file, "llama_model_load_from_file");
      so.take(lib.llama_model_free, "llama_model_free");
      so.take(lib.llama_init_from_model, "llama_init_from_model");
      so.take(lib.llama_free, "llama_free");
      so.take(lib.llama_model_n_params, "llama_model_n_params");
      so.take(lib.llama_model_n_embd, "llama_model_n_embd");
      so.take(lib.llama_model_get_vocab, "llama_model_get_vocab");
      so.take(lib.llama_model_chat_template, "llama_model_chat_template");
      so.take(lib.llama_chat_apply_template, "llama_chat_apply_template");
      so.take(lib.llama_tokenize, "llama_tokenize");
      so.take(lib.llama_token_to_piece, "llama_token_to_piece");
      so.take(lib.llama_vocab_eos, "llama_vocab_eos");
      so.take(lib.llama_vocab_get_add_eos, "llama_vocab_get_add_eos");
      so.take(lib.llama_vocab_is_eog, "llama_vocab_is_eog");
      so.take(lib.llama_vocab_n_tokens, "llama_vocab_n_tokens");
      so.take(lib.llama_batch_init, "llama_batch_init");
      so.take(lib.llama_batch_free, "llama_batch_free");
      so.take(lib.llama_decode, "llama_decode");
      so.take(lib.llama_get_embeddings_seq, "llama_get_embeddings_seq");
      so.take(lib.llama_get_logits_ith, "llama_get_logits_ith");
      so.take(lib.llama_get_memory, "llama_get_memory");
      so.take(lib.llama_memory_clear, "llama_memory_clear");
      so.take(lib.llama_memory_seq_rm, "llama_memory_seq_rm");
      so.take(lib.gguf_init_from_file, "gguf_init_from_file");
      so.take(lib.gguf_free, "gguf_free");
      so.take(lib.gguf_get_data_offset, "gguf_get_data_offset");
      so.take(lib.gguf_get_n_tensors, "gguf_get_n_tensors");
      so.take(lib.gguf_get_tensor_offset, "gguf_get_tensor_offset");
      so.take(lib.gguf_get_tensor_size, "gguf_get_tensor_size");
      so.take(lib.gguf_find_key, "gguf_find_key");
      so.take(lib.gguf_get_kv_type, "gguf_get_kv_type");
      so.take(lib.gguf_get_val_str, "gguf_get_val_str");
      so.take(lib.gguf_get_val_u32, "gguf_get_val_u32");
    });
  }();
  return once;
}

}  // namespace

AiResult<const Library*> load_library() {
  const auto& lib = loaded();
  if (!lib) return std::unexpected(AiError::failed(lib.error()));
  return &*lib;
}

const Library& lib() {
  const auto& lib = loaded();
  // Unreachable while callers load first: no model or file handle exists without it.
  if (!lib) std::abort();
  return *lib;
}

}  // namespace velmorant::ai::llama
#endif
