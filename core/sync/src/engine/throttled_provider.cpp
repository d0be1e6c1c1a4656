// The per-account throttle. A service that answers `Throttled(d)` asks the account to wait, not
// one request: every task's requests go through this wrapper and wait until d has passed.
#include <algorithm>
#include <limits>

#include "velmorant/sync/engine/worker.hpp"

namespace velmorant::engine {
namespace {

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

class ThrottledProvider final : public Provider {
 public:
  ThrottledProvider(std::shared_ptr<Provider> inner, std::shared_ptr<ThrottleGate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}

  const AccountCapabilities& capabilities() const override { return inner_->capabilities(); }
  ProviderTask<FolderPage> folders(std::optional<std::string> cursor, RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->folders(std::move(cursor), cls);
  }
  ProviderTask<ContainerPage> delta(std::string folder, bool full, std::optional<std::string> cursor,
                                    RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->delta(std::move(folder), full, std::move(cursor), cls);
  }
  ProviderTask<std::vector<ProviderResult<ContainerPage>>> poll(std::vector<FolderCursor> pairs,
                                                                 RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->poll(std::move(pairs), cls);
  }
  ProviderTask<std::vector<MessageUpdate>> locate(std::vector<std::string> ids, RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->locate(std::move(ids), cls);
  }
  ProviderTask<AccountPage> account(bool full, std::optional<std::string> cursor, RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->account(full, std::move(cursor), cls);
  }
  ProviderTask<std::vector<RemoteMessage>> messages(std::vector<std::string> ids, RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->messages(std::move(ids), cls);
  }
  ProviderTask<std::optional<std::uint64_t>> size(std::vector<std::string> folders, RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->size(std::move(folders), cls);
  }
  ProviderTask<std::vector<MessageBody>> bodies(std::vector<std::string> ids, RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->bodies(std::move(ids), cls);
  }
  ProviderTask<std::vector<HeadersOf>> headers(std::vector<std::string> ids, RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->headers(std::move(ids), cls);
  }
  ProviderTask<std::vector<std::uint8_t>> attachment(std::string message_id, std::string attachment_id,
                                                     RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->attachment(std::move(message_id), std::move(attachment_id), cls);
  }
  ProviderTask<std::uint64_t> attachment_to(std::string message_id, std::string attachment_id,
                                            std::shared_ptr<ByteSink> sink, RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->attachment_to(std::move(message_id), std::move(attachment_id), std::move(sink), cls);
  }
  ProviderTask<std::vector<ApplyOutcome>> apply(std::vector<MessageChange> changes, WritePermit permit) override {
    co_await gate_->wait();
    co_return co_await inner_->apply(std::move(changes), permit);
  }
  ProviderTask<LabelChangeOutcome> change_label(LabelChange change, WritePermit permit) override {
    co_await gate_->wait();
    co_return co_await inner_->change_label(std::move(change), permit);
  }
  ProviderTask<FolderCreateOutcome> create_folder(std::string name, WritePermit permit) override {
    co_await gate_->wait();
    co_return co_await inner_->create_folder(std::move(name), permit);
  }
  ProviderTask<SavedDraft> save_draft(DraftSave save, WritePermit permit) override {
    co_await gate_->wait();
    co_return co_await inner_->save_draft(std::move(save), permit);
  }
  ProviderTask<std::monostate> delete_draft(std::string draft_id, WritePermit permit) override {
    co_await gate_->wait();
    co_return co_await inner_->delete_draft(std::move(draft_id), permit);
  }
  ProviderTask<std::optional<std::string>> send_draft(DraftHandle handle, std::optional<std::int64_t> send_at,
                                                      WritePermit permit) override {
    co_await gate_->wait();
    co_return co_await inner_->send_draft(std::move(handle), send_at, permit);
  }
  ProviderTask<SendState> send_state(DraftHandle handle, std::optional<std::string> state) override {
    co_await gate_->wait();
    co_return co_await inner_->send_state(std::move(handle), std::move(state));
  }
  ProviderTask<std::vector<PersonMatch>> search_people(std::string query, std::uint32_t max,
                                                       RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->search_people(std::move(query), max, cls);
  }
  ProviderTask<ServerHits> search_server(SearchQuery query, std::optional<std::string> page, std::uint32_t max,
                                         RequestClass cls) override {
    co_await gate_->wait();
    co_return co_await inner_->search_server(std::move(query), std::move(page), max, cls);
  }
  std::vector<std::string> scopes(bool send) const override { return inner_->scopes(send); }
  std::shared_ptr<PushSource> push_source() const override { return inner_->push_source(); }
  std::optional<std::string> claims_challenge() const override { return inner_->claims_challenge(); }

 private:
  std::shared_ptr<Provider> inner_;
  std::shared_ptr<ThrottleGate> gate_;
};

}  // namespace

void ThrottleGate::hold_for(std::chrono::nanoseconds delay) {
  const std::int64_t now = steady_ns();
  const std::int64_t d = std::max<std::int64_t>(0, delay.count());
  const std::int64_t until = d > std::numeric_limits<std::int64_t>::max() - now ? std::numeric_limits<std::int64_t>::max() : now + d;
  std::int64_t seen = until_ns.load();
  while (seen < until && !until_ns.compare_exchange_weak(seen, until)) {
  }
}

Awaitable<void> ThrottleGate::wait() {
  for (;;) {
    const std::int64_t now = steady_ns();
    const std::int64_t until = until_ns.load();
    if (until <= now || stopped.load()) co_return;
    (void)co_await wait_or_wake(wake, std::chrono::nanoseconds(until - now));
  }
}

std::shared_ptr<Provider> throttled_provider(std::shared_ptr<Provider> inner, std::shared_ptr<ThrottleGate> gate) {
  return std::make_shared<ThrottledProvider>(std::move(inner), std::move(gate));
}

}  // namespace velmorant::engine
