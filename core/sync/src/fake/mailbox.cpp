// The shared demo mailbox, its test hooks and the registry of this run's mailboxes.
#include "velmorant/sync/fake_mailbox.hpp"

namespace velmorant::fake {

// Builds a mailbox held in memory, lets its answers be steered from outside, and finds it again by
// address. Two mutexes split the data: lock() guards the message state, while hooks_mutex_ guards
// the delay, scripted errors, overrides and operation log, so a hook can be set while another
// thread holds the state. begin_operation ties the hooks together by logging a name and handing
// back a scripted failure if one waits. The registry has a mutex of its own and does not keep its
// mailboxes alive.
std::vector<RemoteFolder> initial_folders() {
  return {
      {"inbox", "Inbox", std::nullopt, ContainerRole::inbox},
      {"archive", "Archive", std::nullopt, ContainerRole::archive},
      {"sentitems", "Sent Items", std::nullopt, ContainerRole::sent},
      {"drafts", "Drafts", std::nullopt, ContainerRole::drafts},
      {"deleteditems", "Deleted Items", std::nullopt, ContainerRole::trash},
      {"junkemail", "Junk Email", std::nullopt, ContainerRole::junk},
  };
}

AccountCapabilities seeded_capabilities() {
  AccountCapabilities caps;
  caps.membership = Membership::Exclusive;
  caps.stable_message_ids = true;
  caps.server_deferred_send = false;
  caps.server_search = true;
  caps.focused_signal = true;
  caps.people_search = true;
  caps.thread_hint = ThreadHint::HintOnly;
  caps.change_feed = ChangeFeed::PerContainer;
  caps.label_catalog = LabelCatalog::FixedNames;
  caps.create_folders = true;
  return caps;
}

std::shared_ptr<Mailbox> empty_mailbox(std::shared_ptr<WallClock> clock) {
  return std::make_shared<Mailbox>(std::move(clock), seeded_capabilities());
}

// A null clock falls back to the system clock, so clock_ can be left out by callers that need no
// control over time.
Mailbox::Mailbox(std::shared_ptr<WallClock> clock, AccountCapabilities capabilities)
    : clock_(clock ? std::move(clock) : system_clock()), capabilities_(capabilities) {}

// The guard travels with the access to the state, so the state may be touched only while the
// returned Locked is alive and its guard still holds the mutex.
Mailbox::Locked Mailbox::lock() { return Locked{std::unique_lock(mutex_), state_}; }

void Mailbox::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard g(hooks_mutex_);
  delay_ = delay;
}

// Errors for the same operation queue up and are handed out oldest first, one per call.
void Mailbox::script_error(std::string operation, ProviderError error) {
  std::lock_guard g(hooks_mutex_);
  scripted_[std::move(operation)].push_back(std::move(error));
}

std::vector<std::string> Mailbox::operation_log() const {
  std::lock_guard g(hooks_mutex_);
  return log_;
}

// An empty answer is still an override: it is stored as a present outer optional around an empty
// inner one, which take_size_override tells apart from no override at all.
void Mailbox::override_size(std::optional<std::uint64_t> answer) {
  std::lock_guard g(hooks_mutex_);
  size_override_ = answer;
}

void Mailbox::override_send_state(SendState answer) {
  std::lock_guard g(hooks_mutex_);
  send_state_override_ = std::move(answer);
}

// The refusal stays in force, since body_refused only looks the id up, unlike the size and send
// state overrides, which are used up when taken.
void Mailbox::refuse_body(std::string remote_id) {
  std::lock_guard g(hooks_mutex_);
  refused_bodies_.insert(std::move(remote_id));
}

// The flag lives in the state, so this takes the state lock. MailboxState::store reads it, so
// messages already stored keep their folders until they are stored again.
void Mailbox::set_multi_folder(bool on) {
  auto locked = lock();
  locked.state.multi_folder = on;
}

void Mailbox::set_full_detail(bool on) {
  auto locked = lock();
  locked.state.full_detail = on;
}

std::chrono::milliseconds Mailbox::delay() const {
  std::lock_guard g(hooks_mutex_);
  return delay_;
}

std::optional<ProviderError> Mailbox::begin_operation(std::string_view operation) {
  {
    // The inner scope releases hooks_mutex_ before take_scripted locks it again; holding it across
    // the call would lock the same mutex twice on one thread.
    std::lock_guard g(hooks_mutex_);
    log_.emplace_back(operation);
  }
  return take_scripted(operation);
}

std::optional<ProviderError> Mailbox::take_scripted(std::string_view operation) {
  std::lock_guard g(hooks_mutex_);
  const auto it = scripted_.find(operation);
  // A queue that has run dry stays in the map, so finding the operation is not enough and the
  // empty check protects front().
  if (it == scripted_.end() || it->second.empty()) return std::nullopt;
  ProviderError failure = std::move(it->second.front());
  it->second.pop_front();
  return failure;
}

std::optional<std::optional<std::uint64_t>> Mailbox::take_size_override() {
  std::lock_guard g(hooks_mutex_);
  return std::exchange(size_override_, std::nullopt);
}

std::optional<SendState> Mailbox::take_send_state_override() {
  std::lock_guard g(hooks_mutex_);
  return std::exchange(send_state_override_, std::nullopt);
}

bool Mailbox::body_refused(std::string_view remote_id) const {
  std::lock_guard g(hooks_mutex_);
  return refused_bodies_.contains(remote_id);
}

namespace {

struct Registry {
  std::mutex mutex;
  // Held weakly: a mailbox lives as long as the engine that made its account, a provider or a
  // caller holds it, so mailboxes of removed accounts and released cores do not pile up for the
  // life of the process.
  std::map<std::string, std::weak_ptr<Mailbox>, std::less<>> mailboxes;

  void drop_expired() {
    std::erase_if(mailboxes, [](const auto& entry) { return entry.second.expired(); });
  }
};

Registry& registry() {
  // never destroyed: the core's threads may still use it while the process exits
  static Registry& r = *new Registry;
  return r;
}

}  // namespace

void register_mailbox(std::string address, std::shared_ptr<Mailbox> mailbox) {
  auto& r = registry();
  std::lock_guard g(r.mutex);
  // Cleaning up at registration keeps the map bounded by the mailboxes still alive plus those that
  // died since the last call.
  r.drop_expired();
  r.mailboxes[std::move(address)] = mailbox;
}

std::shared_ptr<Mailbox> registered_mailbox(std::string_view address) {
  auto& r = registry();
  std::lock_guard g(r.mutex);
  const auto it = r.mailboxes.find(address);
  // An entry whose mailbox has died answers null just like an unknown address. A live one comes
  // back as an owning pointer, so it cannot vanish while the caller uses it.
  return it == r.mailboxes.end() ? nullptr : it->second.lock();
}

}  // namespace velmorant::fake
