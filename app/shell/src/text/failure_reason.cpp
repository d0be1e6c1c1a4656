#include "velmorant/shell/text/failure_reason.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "velmorant/bindings/runtime/overloaded.hpp"
#include "velmorant/platform/log.hpp"

namespace velmorant::shell {

namespace {

constexpr std::string_view kTryAgain = "; try again, or restart Velmorant";

// The store's texts that name a cause a person can act on, by a part of the text; every other
// store text is the store's own detail and reads as kStoreFailed.
struct StoreCause {
  std::string_view found;
  std::string_view shown;  // empty: the store's text is worded for people and is shown itself
};
constexpr std::array kStoreCauses{
    // The damaged file's account says which file, what is lost and what to do.
    StoreCause{": the mail store is damaged (", ""},
    StoreCause{"the data directory is already open",
               "another copy of Velmorant is using the mail store; quit it, then try again"},
    StoreCause{"is newer than this build",
               "the mail store was written by a newer version of Velmorant; install that version to open it"},
    StoreCause{"database is locked", "the mail store is busy; try again in a moment"},
    // A row asked for by its id that is not there (an account, a draft or a thread removed meanwhile).
    StoreCause{"returned no rows", "it no longer exists"},
    StoreCause{"disk is full", "the disk is full; free some space, then try again"},
    StoreCause{"disk full", "the disk is full; free some space, then try again"},
};
constexpr std::string_view kStoreFailed = "the mail store failed";

// The features the core names by an identifier of its own, in plain words.
struct FeatureWords {
  std::string_view feature;
  std::string_view shown;
};
constexpr std::array kFeatureWords{
    FeatureWords{"token_provider", "sign-in isn't set up on this computer"},
    FeatureWords{"sign-in", "sign-in isn't set up on this computer"},
    FeatureWords{"store (no data directory)", "the mail store isn't open; restart Velmorant"},
    FeatureWords{"sync", "sync isn't running; restart Velmorant"},
    FeatureWords{"ai", "the on-device model isn't set up"},
    FeatureWords{"off", "the on-device model is turned off in Settings"},
    FeatureWords{"no model", "no on-device model is installed"},
    FeatureWords{"no model available", "no on-device model is installed"},
    FeatureWords{"this build has no llama.cpp", "this build of Velmorant has no on-device model"},
};

// Whether a feature's name is the core's identifier rather than words ("token_provider",
// "mail provider graph", "fake mailbox (not registered in this run)").
bool isIdentifier(std::string_view feature) {
  return feature.find_first_of("_.:()") != std::string_view::npos || feature.starts_with("mail provider ");
}

std::string storeReason(const std::string& message) {
  for (const auto& cause : kStoreCauses) {
    if (message.find(cause.found) == std::string::npos) continue;
    return cause.shown.empty() ? message : std::string(cause.shown);
  }
  return std::string(kStoreFailed) + std::string(kTryAgain);
}

std::string featureReason(const std::string& feature) {
  for (const auto& words : kFeatureWords)
    if (feature == words.feature) return std::string(words.shown);
  if (isIdentifier(feature)) return "a part of Velmorant it needs isn't available" + std::string(kTryAgain);
  return feature + " isn't set up";
}

void logDetails(std::string_view category, const std::string& details) {
  platform::log(category, platform::LogLevel::error, "failure shown in plain words: {}",
                {platform::publicArg(details)});
}

}  // namespace

std::string failureReason(const bindings::BindingError& failure, std::string_view category) {
  logDetails(category, failure.caseName() == "corePanic"
                           ? "corePanic(" + failure.message() + ")"
                           : std::string(failure.caseName()) + " (" + failure.description() + ")");
  if (failure.kind() == bindings::BindingError::Case::cancelled) return "it was stopped before it finished; try again";
  return "something went wrong in Velmorant" + std::string(kTryAgain);
}

std::string failureReason(const bindings::Failure<bindings::CoreError>& failure, std::string_view category) {
  const auto* core = std::get_if<bindings::CoreError>(&failure);
  if (!core) return failureReason(std::get<bindings::BindingError>(failure), category);
  using bindings::CoreError;
  // An invalid argument's message is the person's own input put into words: shown, not logged.
  if (!std::holds_alternative<CoreError::InvalidArgument>(core->value)) logDetails(category, core->description());
  return std::visit(
      bindings::Overloaded{
          [](const CoreError::InvalidArgument& e) { return e.message; },
          [](const CoreError::Store& e) { return storeReason(e.message); },
          [](const CoreError::NotConfigured& e) { return featureReason(e.feature); },
          [](const CoreError::NotFound&) { return std::string("it no longer exists"); },
          [](const CoreError::UnsyncedChanges& e) {
            return fmt::format("{} change{} still waiting to be sent", e.count, e.count == 1 ? " is" : "s are");
          },
      },
      core->value);
}

}  // namespace velmorant::shell
