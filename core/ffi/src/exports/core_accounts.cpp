// Bodies of the core object's exports for rules, search, accounts, account settings, the
// observers and sync control.
#include "adapters/port_adapters.hpp"
#include "velmorant/ffi/interface/bodies.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant::abi::bodies {

// The proposal must not be null, since the body hands it on by reference. The pointer taken by
// value shares ownership, so the object stays alive until the core has answered, even if the
// caller lets go of its own reference meanwhile.
Result<RuleInfo> core_confirm_rule(const std::shared_ptr<Core>& self, std::int64_t account,
                                   std::shared_ptr<ProposedRule> rule) {
  return self->confirm_rule(account, *rule);
}

// Result<bool> carries two answers: testing the result itself tells whether the call went through,
// and the bool inside is the outcome. A false inside is a success, so a caller has to look at
// both.
Result<bool> core_remove_rule(const std::shared_ptr<Core>& self, std::int64_t rule) { return self->remove_rule(rule); }

Result<std::vector<RuleInfo>> core_rules(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->rules(account);
}

// The session comes back as a shared object and outlives this call; core_search_server takes such
// a session to carry the same search on, so the caller keeps it for as long as it may want server
// results.
Result<std::shared_ptr<SearchSession>> core_search(const std::shared_ptr<Core>& self, std::int64_t account,
                                                   std::string query, std::vector<std::uint32_t> disabled_chips,
                                                   std::int32_t utc_offset_minutes) {
  return self->search(account, query, disabled_chips, utc_offset_minutes);
}

// Works on an existing session, not on a query text, and the session must not be null because it
// is dereferenced here.
Result<ServerSearchOutcome> core_search_server(const std::shared_ptr<Core>& self,
                                               std::shared_ptr<SearchSession> session) {
  return self->search_server(*session);
}

Result<std::vector<AccountInfo>> core_accounts(const std::shared_ptr<Core>& self) { return self->accounts(); }

Result<std::int64_t> core_add_account(const std::shared_ptr<Core>& self, ProviderKind kind, SignedInAccount account,
                                      AccountColour colour) {
  return self->add_account(kind, account, colour);
}

Result<std::int64_t> core_add_demo_account(const std::shared_ptr<Core>& self, std::uint64_t seed,
                                           std::uint32_t messages) {
  return self->add_demo_account(seed, messages);
}

Result<AiReach> core_ai_reach(const std::shared_ptr<Core>& self, std::int64_t message) {
  return self->ai_reach(message);
}

// The event goes straight to the sync engine, built (with the store) on first use; it starts no
// account.
Status core_app_event(const std::shared_ptr<Core>& self, AppEvent event) {
  // Getting the engine can itself fail, for instance when the store doesn't open, so an event may
  // answer an error before any sync work is tried.
  auto engine = self->sync_engine();
  // The engine's result and Status hold different value types, so the error is moved out and
  // wrapped again instead of the result being returned as it is.
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The first star opens the result and the second the pointer inside it, which is why the check
  // above has to come first. Nothing is taken back from the call, so the success returned below
  // means that the event was handed over, not that a sync has finished.
  lib::sync_now(**engine, event);
  return {};
}

Result<AccountColour> core_next_account_colour(const std::shared_ptr<Core>& self) {
  return self->next_account_colour();
}

Status core_remove_account(const std::shared_ptr<Core>& self, std::int64_t account, bool discard_pending) {
  return self->remove_account(account, discard_pending);
}

Status core_reorder_accounts(const std::shared_ptr<Core>& self, std::vector<std::int64_t> order) {
  return self->reorder_accounts(order);
}

Status core_set_account_ai_reach(const std::shared_ptr<Core>& self, std::int64_t account, AiReach reach) {
  return self->set_account_ai_reach(account, reach);
}

Status core_set_account_colour(const std::shared_ptr<Core>& self, std::int64_t account, AccountColour colour) {
  return self->set_account_colour(account, colour);
}

Status core_set_account_images(const std::shared_ptr<Core>& self, std::int64_t account, ImagesChoice choice) {
  return self->set_account_images(account, choice);
}

Status core_set_account_label(const std::shared_ptr<Core>& self, std::int64_t account, std::string label) {
  return self->set_account_label(account, label);
}

// An absent observer clears the engine's one observer of its kind.
Status core_set_body_observer(const std::shared_ptr<Core>& self, std::shared_ptr<abi::BodyObserver> observer) {
  return self->set_body_observer(ports::body_observer_port(std::move(observer)));
}

// The adapter turns the interface's observer into the core's port type. The rule for an absent
// observer holds here too: passing none clears this kind and leaves the body observer alone.
Status core_set_sync_observer(const std::shared_ptr<Core>& self, std::shared_ptr<abi::SyncObserver> observer) {
  return self->set_sync_observer(ports::sync_observer_port(std::move(observer)));
}

// There are three outcomes to tell apart: an error, a success without a text, and a success with
// one. The absent text is not a failure.
Result<std::optional<std::string>> core_sign_in_claims(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->sign_in_claims(account);
}

Result<bool> core_sign_in_matches(const std::shared_ptr<Core>& self, std::int64_t account, ProviderKind kind,
                                  SignedInAccount signed_in) {
  return self->sign_in_matches(account, kind, signed_in);
}

Status core_sign_out(const std::shared_ptr<Core>& self, std::int64_t account) { return self->sign_out(account); }

// Starting is a step of its own: core_app_event reaches the same core's engine but starts no
// account, so sending events is no substitute for this call.
Status core_start_sync(const std::shared_ptr<Core>& self) { return self->start_sync(); }

Result<SyncStatus> core_sync_status(const std::shared_ptr<Core>& self) { return self->sync_status(); }

}  // namespace velmorant::abi::bodies
