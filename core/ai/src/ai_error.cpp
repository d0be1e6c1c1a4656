#include "velmorant/ai/ai_error.hpp"

#include <fmt/format.h>

namespace velmorant {

std::string AiError::display() const {
  switch (kind) {
    case Kind::NotConfigured: return fmt::format("not configured: {}", text);
    case Kind::Unsupported: return "not supported by this runtime";
    case Kind::TooLong: return "the prompt is too long for this model";
    case Kind::RateLimited: return "rate limited";
    case Kind::Failed: break;
  }
  return fmt::format("runtime failed: {}", text);
}

std::string SearchReadError::display() const {
  switch (kind) {
    case Kind::Empty: return "the search is empty";
    case Kind::TooLong: return "the search is too long";
    case Kind::NotASearch: return "the model's answer was not a search";
    case Kind::NotConfigured: return fmt::format("not configured: {}", text);
    case Kind::Busy: return "the model is busy";
    case Kind::Failed: break;
  }
  return fmt::format("failed: {}", text);
}

namespace ai {

SearchReadError error_for_search_read(const AiError& error) {
  using K = SearchReadError::Kind;
  switch (error.kind) {
    case AiError::Kind::NotConfigured: return {K::NotConfigured, error.text};
    case AiError::Kind::Unsupported: return {K::Failed, "not supported by this runtime"};
    case AiError::Kind::TooLong: return {K::TooLong, {}};
    case AiError::Kind::RateLimited: return {K::Busy, {}};
    case AiError::Kind::Failed: break;
  }
  return {K::Failed, error.text};
}

RuleCompileError error_for_rule(const AiError& error) {
  using K = RuleCompileError::Kind;
  switch (error.kind) {
    case AiError::Kind::NotConfigured: return {K::NotConfigured, error.text};
    case AiError::Kind::Unsupported: return {K::Failed, "not supported by this runtime"};
    case AiError::Kind::TooLong: return {K::Failed, "the rule prompt does not fit this model"};
    case AiError::Kind::RateLimited: return {K::Busy, {}};
    case AiError::Kind::Failed: break;
  }
  return {K::Failed, error.text};
}

}  // namespace ai
}  // namespace velmorant
