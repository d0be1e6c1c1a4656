#include "text/failure_reason.hpp"

#include <fmt/format.h>

#include "velmorant/bindings/runtime/overloaded.hpp"

namespace velmorant::shell {

std::string failureReason(const bindings::Failure<bindings::CoreError>& failure) {
  const auto* core = std::get_if<bindings::CoreError>(&failure);
  if (!core) return bindings::describe(failure);
  using bindings::CoreError;
  return std::visit(
      bindings::Overloaded{
          [](const CoreError::InvalidArgument& e) { return e.message; },
          [](const CoreError::Store& e) { return "the mail store failed (" + e.message + ")"; },
          [](const CoreError::NotConfigured& e) { return e.feature + " isn't set up"; },
          [](const CoreError::NotFound&) { return std::string("it no longer exists"); },
          [](const CoreError::UnsyncedChanges& e) {
            return fmt::format("{} change{} still waiting to be sent", e.count, e.count == 1 ? " is" : "s are");
          },
      },
      core->value);
}

}  // namespace velmorant::shell
