// Bodies of the interface's free functions: the core's fixed catalogues, facts about this build,
// the provider registry's sign-in texts, the display sanitiser, rule proposals, pasted styles and
// the two development checkpoints of the on-device intelligence.
#include <span>
#include <string>
#include <vector>

#include "velmorant/ai/eval.hpp"
#include "velmorant/core/commands/catalogue.hpp"
#include "velmorant/core/commands/key_bindings.hpp"
#include "velmorant/core/compose/formatting.hpp"
#include "velmorant/core/names/vocabulary.hpp"
#include "velmorant/ffi/api.hpp"
#include "velmorant/ffi/interface/bodies.hpp"
#include "velmorant/ffi/records/rules.hpp"
#include "velmorant/ffi/records/views.hpp"
#include "velmorant/providers/network_providers.hpp"
#include "velmorant/sync/registry.hpp"

namespace velmorant::abi::bodies {

// Needs no core object, so the list can be had before core_new has run.
std::vector<CommandInfo> func_commands() { return api::commands(); }

std::vector<KeyBinding> func_key_bindings() { return commands::key_bindings(); }

// A command without a URL answers an absent value, which is not an error.
std::optional<std::string> func_command_url(CommandId id) { return commands::command_url(id); }

std::vector<SwipeAction> func_swipe_actions() { return api::swipe_actions(); }

Swipes func_default_swipes() { return api::default_swipes(); }

CommandId func_swipe_command(SwipeAction action) { return commands::swipe_command(action); }

// Works from the swipes passed in, not from the stored ones, so a choice can be tried out before
// core_set_swipes saves it; for the saved state, pass what core_swipes answers.
TouchMap func_touch_map(Swipes swipes) { return commands::touch_map(swipes); }

std::vector<LabelColour> func_label_colours() { return api::label_colours(); }

FormattingSet func_formatting() { return api::formatting(); }

std::vector<SnappedStyle> func_pasted_style(std::vector<PastedRun> runs) {
  // The span only looks at the vector's elements without copying them. The runs belong to this
  // frame and so outlast the call, and the result is a vector of its own.
  return api::pasted_style(std::span<const PastedRun>(runs));
}

// No core or account is involved, so nothing is saved yet: the proposal takes effect on an account
// through core_confirm_rule.
std::expected<std::shared_ptr<ProposedRule>, CoreError> func_propose_rule(std::vector<RuleCondition> conditions,
                                                                          RuleSplit route, bool match_all) {
  auto proposed = api::propose_rule(conditions, route, match_all);
  if (!proposed) return std::unexpected(std::move(proposed.error()));
  // A proposal never changes once made; the interface hands it out as a plain object.
  return std::const_pointer_cast<ProposedRule>(std::move(*proposed));
}

SignInSettings func_default_sign_in_settings() { return SignInSettings{}; }

// The sign-in configurations and the Gmail and Graph providers take the same hosts, so an
// account's bearer token goes only to the service the settings name.
Status func_configure_sign_in(SignInSettings settings) {
  // Checked before anything is changed, so refused settings leave the earlier sign-in
  // configuration and providers in place.
  if (auto checked = lib::check_sign_in_settings(settings); !checked) return checked;
  // Has to come before the next line, which moves the settings away; derived after that, the
  // network settings could be built from emptied strings.
  providers::NetworkSettings network = providers::network_settings(settings);
  lib::configure_sign_in(std::move(settings));
  providers::install_network_providers(std::move(network));
  return {};
}

std::vector<SignInProvider> func_sign_in_providers() { return lib::sign_in_providers(); }

std::optional<SignInConfig> func_sign_in_config(ProviderKind kind) { return lib::sign_in_config(kind); }

std::optional<std::string> func_data_use(ProviderKind kind) { return lib::data_use_text(kind); }

std::optional<std::string> func_missing_access_text(ProviderKind kind) { return lib::access_denied_text(kind); }

std::optional<AccessRemovalNote> func_access_removal_note(ProviderKind kind) {
  return lib::access_removal_note(kind);
}

// An absent tenant and an empty one are different inputs: the first stays absent, the second
// arrives as a present view of length 0.
std::optional<std::string> func_admin_consent_url(ProviderKind kind, std::optional<std::string> tenant) {
  std::optional<std::string_view> view;
  // The view points into the parameter's own string, which lives until this function returns, so
  // it must not be kept beyond the call.
  if (tenant) view = *tenant;
  return lib::admin_consent_url(kind, view);
}

SiteLinks func_site_links() { return commands::site_links(); }

std::expected<CoreInfo, CoreError> func_core_info() { return api::core_info(); }

// A literal that can't fail, unlike func_core_info, and one that has to be changed here by hand
// when the version moves on.
std::string func_core_version() { return "0.1.0"; }

std::uint32_t func_max_page_len() { return kMaxPageLen; }

// Works on the given text and flag alone. With no message or account to go by, it can't look up
// whether a sender is trusted, so the caller decides about images.
SanitizedHtml func_sanitize_html(std::string html, bool allow_remote_images) {
  return api::sanitize_html(html, allow_remote_images);
}

std::expected<ai::embed::EmbeddingTensors, AiError> func_ai_embedding_tensors(
    std::string tokenizer_path, std::string table_path, std::string model_path, std::vector<std::string> texts,
    bool query, WorkPriority priority) {
  // Priority and query change places between the interface and the API, so the two lists can't be
  // matched by position.
  return api::ai_embedding_tensors(tokenizer_path, table_path, model_path, texts, priority, query);
}

std::expected<ai::eval::TriageEvalReport, AiError> func_ai_triage_eval(
    std::string model_path, std::string sets_dir, std::string baseline_path,
    std::shared_ptr<abi::PlatformAiProgress> progress) {
  // Stays empty when no progress object was given; the evaluation then runs with an empty
  // callback.
  ai::eval::Progress lines;
  if (progress) {
    // The pointer is captured by value, so the callback keeps the progress object alive for as
    // long as the callback itself exists.
    lines = [progress](const std::string& line) { progress->progress(line); };
  }
  return ai::eval::run_triage_eval(model_path, sets_dir, baseline_path, ai::eval::local_model_loader(), lines);
}

}  // namespace velmorant::abi::bodies
