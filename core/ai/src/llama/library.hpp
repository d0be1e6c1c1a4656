// llama.cpp's functions as the local model runtimes call them (private to them), taken from the
// library the first time a model is looked at or loaded: a launch without a local model never
// loads libllama, libggml and libggml-base.
#pragma once

#include <ggml-backend.h>
#include <gguf.h>
#include <llama.h>

#include "velmorant/ai/ai_error.hpp"

namespace velmorant::ai::llama {

// Each member has the name and type of the llama.cpp function it holds.
struct Library {
  decltype(&::llama_log_set) llama_log_set = nullptr;
  decltype(&::llama_backend_init) llama_backend_init = nullptr;
  decltype(&::ggml_backend_load_all_from_path) ggml_backend_load_all_from_path = nullptr;
  decltype(&::llama_model_default_params) llama_model_default_params = nullptr;
  decltype(&::llama_context_default_params) llama_context_default_params = nullptr;
  decltype(&::llama_model_load_from_file) llama_model_load_from_file = nullptr;
  decltype(&::llama_model_free) llama_model_free = nullptr;
  decltype(&::llama_init_from_model) llama_init_from_model = nullptr;
  decltype(&::llama_free) llama_free = nullptr;
  decltype(&::llama_model_n_params) llama_model_n_params = nullptr;
  decltype(&::llama_model_n_embd) llama_model_n_embd = nullptr;
  decltype(&::llama_model_get_vocab) llama_model_get_vocab = nullptr;
  decltype(&::llama_model_chat_template) llama_model_chat_template = nullptr;
  decltype(&::llama_chat_apply_template) llama_chat_apply_template = nullptr;
  decltype(&::llama_tokenize) llama_tokenize = nullptr;
  decltype(&::llama_token_to_piece) llama_token_to_piece = nullptr;
  decltype(&::llama_vocab_eos) llama_vocab_eos = nullptr;
  decltype(&::llama_vocab_get_add_eos) llama_vocab_get_add_eos = nullptr;
  decltype(&::llama_vocab_is_eog) llama_vocab_is_eog = nullptr;
  decltype(&::llama_vocab_n_tokens) llama_vocab_n_tokens = nullptr;
  decltype(&::llama_batch_init) llama_batch_init = nullptr;
  decltype(&::llama_batch_free) llama_batch_free = nullptr;
  decltype(&::llama_decode) llama_decode = nullptr;
  decltype(&::llama_get_embeddings_seq) llama_get_embeddings_seq = nullptr;
  decltype(&::llama_get_logits_ith) llama_get_logits_ith = nullptr;
  decltype(&::llama_get_memory) llama_get_memory = nullptr;
  decltype(&::llama_memory_clear) llama_memory_clear = nullptr;
  decltype(&::llama_memory_seq_rm) llama_memory_seq_rm = nullptr;
  decltype(&::gguf_init_from_file) gguf_init_from_file = nullptr;
  decltype(&::gguf_free) gguf_free = nullptr;
  decltype(&::gguf_get_data_offset) gguf_get_data_offset = nullptr;
  decltype(&::gguf_get_n_tensors) gguf_get_n_tensors = nullptr;
  decltype(&::gguf_get_tensor_offset) gguf_get_tensor_offset = nullptr;
  decltype(&::gguf_get_tensor_size) gguf_get_tensor_size = nullptr;
  decltype(&::gguf_find_key) gguf_find_key = nullptr;
  decltype(&::gguf_get_kv_type) gguf_get_kv_type = nullptr;
  decltype(&::gguf_get_val_str) gguf_get_val_str = nullptr;
  decltype(&::gguf_get_val_u32) gguf_get_val_u32 = nullptr;
};

// llama.cpp by the soname the build gives, in the build's folder of its libraries, loaded once for
// the process; when it cannot be loaded,
// every call fails with "the model library <soname> could not be loaded: " and the reason.
[[nodiscard]] AiResult<const Library*> load_library();

// The loaded library: only after `load_library()` (or `ensure_backend()`) succeeded, which every
// model, context or GGUF file in hand means.
[[nodiscard]] const Library& lib();

}  // namespace velmorant::ai::llama
