// The evaluation's model loader. A build with a local model runtime answers with its loader here.
#include "velmorant/ai/eval.hpp"
#include "velmorant/ai/llama/backend.hpp"
#include "velmorant/ai/llama/local_embedding_runtime.hpp"
#include "velmorant/ai/llama/local_model_runtime.hpp"

namespace velmorant::ai::eval {

ModelLoader local_model_loader() {
  if (!llama::available()) return no_local_model;
  return [](const std::string& model_path) -> AiResult<std::shared_ptr<ModelRuntime>> {
    // A file that is not a readable model is refused here rather than on the first case.
    if (!llama::gguf_width(model_path)) return std::unexpected(AiError::failed("not a model file: " + model_path));
    return std::make_shared<llama::LocalModelRuntime>(llama::LocalModelOptions{model_path, {}});
  };
}

}  // namespace velmorant::ai::eval
