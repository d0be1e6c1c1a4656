// The evaluation's model loader. A build with a local model runtime answers with its loader here.
#include "velmorant/ai/eval.hpp"

namespace velmorant::ai::eval {

ModelLoader local_model_loader() { return no_local_model; }

}  // namespace velmorant::ai::eval
