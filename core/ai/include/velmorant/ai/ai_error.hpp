// The errors of the model calls: the runtimes' own error (`AiError`), the search reader's
// (`SearchReadError`) and the rule compiler's (`RuleCompileError`), with the fixed texts the
// application shows, and how a runtime error becomes one of the other two.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace velmorant {

// The error of every language-model and embedding runtime and of the platform ports behind them.
struct AiError {
  enum class Kind : std::uint8_t { NotConfigured, Unsupported, TooLong, RateLimited, Failed };

  Kind kind = Kind::Failed;
  std::string text;  // the reason of NotConfigured, the message of Failed; empty otherwise

  static AiError not_configured(std::string reason) { return {Kind::NotConfigured, std::move(reason)}; }
  static AiError unsupported() { return {Kind::Unsupported, {}}; }
  static AiError too_long() { return {Kind::TooLong, {}}; }
  static AiError rate_limited() { return {Kind::RateLimited, {}}; }
  static AiError failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  // "not configured: {}", "not supported by this runtime", "the prompt is too long for this
  // model", "rate limited", "runtime failed: {}".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const AiError&, const AiError&) = default;
};

template <class T>
using AiResult = std::expected<T, AiError>;

// The reason every unconfigured runtime gives.
inline constexpr const char* kNoModelAvailable = "no model available";

struct SearchReadError {
  enum class Kind : std::uint8_t { Empty, TooLong, NotASearch, NotConfigured, Busy, Failed };

  Kind kind = Kind::Failed;
  std::string text;  // the reason of NotConfigured, the message of Failed

  // "the search is empty", "the search is too long", "the model's answer was not a search",
  // "not configured: {}", "the model is busy", "failed: {}".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const SearchReadError&, const SearchReadError&) = default;
};

// No texts of its own: the application words each case.
struct RuleCompileError {
  enum class Kind : std::uint8_t { Empty, TooLong, CannotExpress, Rejected, NotConfigured, Busy, Failed };

  Kind kind = Kind::Failed;
  std::string text;  // the reason of NotConfigured, the message of Failed

  friend bool operator==(const RuleCompileError&, const RuleCompileError&) = default;
};

namespace ai {

// A runtime's TooLong reads as a search over the length limit; Unsupported becomes Failed with
// its own text; RateLimited is Busy.
[[nodiscard]] SearchReadError error_for_search_read(const AiError& error);
// As for the search reader, except that the runtime's TooLong is Failed "the rule prompt does not
// fit this model": the compiler's TooLong is kept for sentences over its limit.
[[nodiscard]] RuleCompileError error_for_rule(const AiError& error);

}  // namespace ai
}  // namespace velmorant
