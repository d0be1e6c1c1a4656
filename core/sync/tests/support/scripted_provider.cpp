/*
 * Wraps a provider so that a test can log, hang, fail or hold single operations, or change their
 * answers. The test arms a script through the setters, and the provider's coroutines use it up
 * under lock_, which is not held across a co_await. A call usually goes through begin, which logs
 * it and tells whether to hang, then later_failure, then the inner provider, and last through
 * changes to the answer. Armed hangs and errors are spent by the calls that meet them, while the
 * label function and the write hook stay until replaced.
 */
#include "support/scripted_provider.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "velmorant/sync/engine/runtime.hpp"

namespace velmorant::engine::testing {

ScriptedProvider::ScriptedProvider(std::shared_ptr<Provider> inner, std::optional<std::filesystem::path> log_file)
    : inner_(std::move(inner)), log_file_(std::move(log_file)) {}

void ScriptedProvider::hang_next(std::string operation) {
  std::lock_guard hold(lock_);
  // Hangs add up: arming one operation twice hangs its next two calls.
  ++hangs_[operation];
}

void ScriptedProvider::fail_later(std::string operation, std::size_t skip, ProviderError error) {
  std::lock_guard hold(lock_);
  // One failure is kept per operation: arming it again replaces the pending one together with what
  // was left of its skip.
  later_.insert_or_assign(std::move(operation), Later{skip, std::move(error)});
}

std::optional<ProviderError> ScriptedProvider::later_failure(std::string_view operation) {
  std::lock_guard hold(lock_);
  auto it = later_.find(operation);
  if (it == later_.end()) return std::nullopt;
  // With skip 2 the first two calls count it down to 1 and 0 and go through, the third takes the
  // error and removes the entry, and the fourth goes through again.
  if (it->second.skip > 0) {
    --it->second.skip;
    return std::nullopt;
  }
  auto error = std::move(it->second.error);
  later_.erase(it);
  return error;
}

void ScriptedProvider::lose_answer(std::string operation, ProviderError error) {
  std::lock_guard hold(lock_);
  lost_.insert_or_assign(std::move(operation), std::move(error));
}

// Asked after the inner call has run, unlike later_failure, so the caller sees an error although
// the operation may have taken effect. The entry is used once.
std::optional<ProviderError> ScriptedProvider::lost_answer(std::string_view operation) {
  std::lock_guard hold(lock_);
  auto it = lost_.find(operation);
  if (it == lost_.end()) return std::nullopt;
  auto error = std::move(it->second);
  lost_.erase(it);
  return error;
}

void ScriptedProvider::hold_folders() {
  std::lock_guard hold(lock_);
  // The hold goes from next to holding when a listing has its answer ready, and to released when
  // the test lets it go. A release that comes before the answer cancels the hold, since the
  // listing then no longer finds next.
  folders_hold_ = Hold::next;
}

void ScriptedProvider::release_folders() {
  std::lock_guard hold(lock_);
  folders_hold_ = Hold::released;
}

bool ScriptedProvider::holding_folders() const {
  std::lock_guard hold(lock_);
  return folders_hold_ == Hold::holding;
}

void ScriptedProvider::list_labels(std::function<std::vector<RemoteLabel>()> labels) {
  std::lock_guard hold(lock_);
  labels_ = std::move(labels);
}

void ScriptedProvider::after_catalogue_write(std::function<void()> hook) {
  std::lock_guard hold(lock_);
  after_write_ = std::move(hook);
}

void ScriptedProvider::wrote() {
  std::function<void()> hook;
  {
    std::lock_guard hold(lock_);
    hook = after_write_;
  }
  // Called from a copy, after lock_ is let go, so the hook may use this object's other methods,
  // which take lock_ themselves.
  if (hook) hook();
}

void ScriptedProvider::fail_poll_entry(std::string folder, ProviderError error) {
  std::lock_guard hold(lock_);
  // Keyed by folder, not by call: the error waits until a successful poll includes that folder.
  poll_failures_.insert_or_assign(std::move(folder), std::move(error));
}

void ScriptedProvider::short_apply(std::size_t count) {
  std::lock_guard hold(lock_);
  short_apply_ = count;
}

void ScriptedProvider::override_apply(std::vector<ApplyOutcome> outcomes) {
  std::lock_guard hold(lock_);
  apply_override_ = std::move(outcomes);
}

std::vector<std::string> ScriptedProvider::log() const {
  std::lock_guard hold(lock_);
  return log_;
}

std::size_t ScriptedProvider::calls_of(std::string_view operation) const {
  std::lock_guard hold(lock_);
  return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), operation));
}

std::vector<RequestClass> ScriptedProvider::attachment_classes() const {
  std::lock_guard hold(lock_);
  return attachment_classes_;
}

bool ScriptedProvider::begin(std::string_view operation) {
  std::lock_guard hold(lock_);
  // Logged before the hang or failure is decided, so calls_of also counts calls that never reached
  // the inner provider.
  log_.emplace_back(operation);
  if (log_file_) {
    // One write per line with O_APPEND: a reader in another process sees whole lines.
    const int fd = ::open(log_file_->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      std::string line(operation);
      line += '\n';
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  auto it = hangs_.find(operation);
  // A spent count stays in the map as 0, so finding an entry isn't enough to hang.
  if (it == hangs_.end() || it->second == 0) return false;
  --it->second;
  return true;
}

Awaitable<void> ScriptedProvider::hang() {
  // The loop has no exit, so nothing after `co_await hang()` runs; the call ends only from
  // outside, when its task is cancelled or destroyed.
  for (;;) co_await sleep_for(std::chrono::hours(24));
}

// `call` is pasted in as text, so the inner call is made, and its arguments moved, only after the
// hang and the failure have been ruled out. As an argument of a function it would be evaluated
// first, and the inner provider would be called even when the script says to fail. The macro ends
// in co_return, so it has to be the last thing in a body.
#define VL_SCRIPTED(op, call)                                                   \
  if (begin(op)) co_await hang();                                              \
  if (auto failure = later_failure(op)) co_return std::unexpected(std::move(*failure)); \
  co_return co_await call;

ProviderTask<FolderPage> ScriptedProvider::folders(std::optional<std::string> cursor, RequestClass cls) {
  if (begin("folders")) co_await hang();
  if (auto failure = later_failure("folders")) co_return std::unexpected(std::move(*failure));
  auto page = co_await inner_->folders(std::move(cursor), cls);
  // A failed listing leaves before the hold is looked at, so an armed hold waits for the next
  // listing that succeeds.
  if (!page) co_return page;
  std::function<std::vector<RemoteLabel>()> labels;
  {
    std::lock_guard hold(lock_);
    labels = labels_;
  }
  if (labels) {
    // Runs outside lock_ and once per page, so the test's function may call back into this object
    // and may give a different list each time.
    page->labels = labels();
    page->all_labels = true;
  }
  bool held = false;
  {
    std::lock_guard hold(lock_);
    // Tested and set under one lock, so of two listings that finish together only one takes the
    // hold.
    held = folders_hold_ == Hold::next;
    if (held) folders_hold_ = Hold::holding;
  }
  // Sleeping in the coroutine keeps the thread free for other work while the answer is held. The
  // guard ends with each pass, before the next sleep, which is when release_folders can get the
  // lock.
  while (held) {
    co_await sleep_for(std::chrono::milliseconds(1));
    std::lock_guard hold(lock_);
    held = folders_hold_ == Hold::holding;
  }
  co_return page;
}
ProviderTask<ContainerPage> ScriptedProvider::delta(std::string folder, bool full, std::optional<std::string> cursor,
                                                    RequestClass cls) {
  VL_SCRIPTED("delta", inner_->delta(std::move(folder), full, std::move(cursor), cls))
}
ProviderTask<std::vector<ProviderResult<ContainerPage>>> ScriptedProvider::poll(std::vector<FolderCursor> pairs,
                                                                                 RequestClass cls) {
  if (begin("poll")) co_await hang();
  // The names are copied first because `pairs` is moved into the inner call, and they are needed
  // to match the answers afterwards.
  std::vector<std::string> folders;
  for (const auto& p : pairs) folders.push_back(p.folder);
  auto answer = co_await inner_->poll(std::move(pairs), cls);
  if (!answer) co_return answer;
  std::lock_guard hold(lock_);
  // Answers belong to folders by position: polling "a" and "b" with a failure armed for "b"
  // replaces entry 1 and leaves entry 0 as it was. Both sizes bound the loop, since the answer may
  // be shorter than the request.
  for (std::size_t i = 0; i < answer->size() && i < folders.size(); ++i) {
    auto it = poll_failures_.find(folders[i]);
    if (it == poll_failures_.end()) continue;
    (*answer)[i] = std::unexpected(it->second);
    poll_failures_.erase(it);
  }
  co_return answer;
}
ProviderTask<std::vector<MessageUpdate>> ScriptedProvider::locate(std::vector<std::string> ids, RequestClass cls) {
  VL_SCRIPTED("locate", inner_->locate(std::move(ids), cls))
}
ProviderTask<AccountPage> ScriptedProvider::account(bool full, std::optional<std::string> cursor, RequestClass cls) {
  VL_SCRIPTED("account", inner_->account(full, std::move(cursor), cls))
}
ProviderTask<std::vector<RemoteMessage>> ScriptedProvider::messages(std::vector<std::string> ids, RequestClass cls) {
  VL_SCRIPTED("messages", inner_->messages(std::move(ids), cls))
}
ProviderTask<std::optional<std::uint64_t>> ScriptedProvider::size(std::vector<std::string> folders, RequestClass cls) {
  VL_SCRIPTED("size", inner_->size(std::move(folders), cls))
}
ProviderTask<std::vector<MessageBody>> ScriptedProvider::bodies(std::vector<std::string> ids, RequestClass cls) {
  VL_SCRIPTED("bodies", inner_->bodies(std::move(ids), cls))
}
ProviderTask<std::vector<HeadersOf>> ScriptedProvider::headers(std::vector<std::string> ids, RequestClass cls) {
  VL_SCRIPTED("headers", inner_->headers(std::move(ids), cls))
}
ProviderTask<std::vector<std::uint8_t>> ScriptedProvider::attachment(std::string message_id, std::string attachment_id,
                                                                     RequestClass cls) {
  {
    std::lock_guard hold(lock_);
    // Recorded ahead of begin, so the class of a call that hangs or fails is kept as well.
    attachment_classes_.push_back(cls);
  }
  VL_SCRIPTED("attachment", inner_->attachment(std::move(message_id), std::move(attachment_id), cls))
}
ProviderTask<std::uint64_t> ScriptedProvider::attachment_to(std::string message_id, std::string attachment_id,
                                                            std::shared_ptr<ByteSink> sink, RequestClass cls) {
  {
    std::lock_guard hold(lock_);
    attachment_classes_.push_back(cls);
  }
  // Shares the name "attachment" with the method above, so both use the same hangs and failures,
  // and one call of each makes calls_of("attachment") 2.
  VL_SCRIPTED("attachment",
              inner_->attachment_to(std::move(message_id), std::move(attachment_id), std::move(sink), cls))
}
ProviderTask<std::vector<ApplyOutcome>> ScriptedProvider::apply(std::vector<MessageChange> changes,
                                                                WritePermit permit) {
  if (begin("apply")) co_await hang();
  auto answer = co_await inner_->apply(std::move(changes), permit);
  if (!answer) co_return answer;
  std::lock_guard hold(lock_);
  // The inner provider has already handled the changes, so only the report differs from what was
  // done. The override comes before the cut: three armed outcomes with short_apply(1) leave one.
  // If the inner call fails, both stay armed for a later apply.
  if (apply_override_) {
    *answer = std::move(*apply_override_);
    apply_override_.reset();
  }
  if (short_apply_) {
    if (answer->size() > *short_apply_) answer->resize(*short_apply_);
    // Cleared even when the answer was short enough already, so it affects one successful apply at
    // most.
    short_apply_.reset();
  }
  co_return answer;
}
ProviderTask<LabelChangeOutcome> ScriptedProvider::change_label(LabelChange change, WritePermit permit) {
  if (begin("change_label")) co_await hang();
  if (auto failure = later_failure("change_label")) co_return std::unexpected(std::move(*failure));
  auto answer = co_await inner_->change_label(std::move(change), permit);
  // The hook runs before the lost answer is looked up, so a test can act on the written label even
  // when the caller is then told of an error. An error from later_failure comes earlier, with the
  // label still unchanged.
  if (answer) wrote();
  if (auto lost = lost_answer("change_label")) co_return std::unexpected(std::move(*lost));
  co_return answer;
}
ProviderTask<FolderCreateOutcome> ScriptedProvider::create_folder(std::string name, WritePermit permit) {
  if (begin("create_folder")) co_await hang();
  if (auto failure = later_failure("create_folder")) co_return std::unexpected(std::move(*failure));
  auto answer = co_await inner_->create_folder(std::move(name), permit);
  // A refused or failed creation doesn't reach the hook when the inner answer is an error; a
  // failure armed with fail_later skips it too.
  if (answer) wrote();
  co_return answer;
}
ProviderTask<SavedDraft> ScriptedProvider::save_draft(DraftSave save, WritePermit permit) {
  VL_SCRIPTED("save_draft", inner_->save_draft(std::move(save), permit))
}
ProviderTask<std::monostate> ScriptedProvider::delete_draft(std::string draft_id, WritePermit permit) {
  VL_SCRIPTED("delete_draft", inner_->delete_draft(std::move(draft_id), permit))
}
ProviderTask<std::optional<std::string>> ScriptedProvider::send_draft(DraftHandle handle,
                                                                      std::optional<std::int64_t> send_at,
                                                                      WritePermit permit) {
  // An armed failure returns before the inner call, so it stands for a send that never reached the
  // inner provider, and the draft is still there to send again.
  VL_SCRIPTED("send_draft", inner_->send_draft(std::move(handle), send_at, permit))
}
ProviderTask<SendState> ScriptedProvider::send_state(DraftHandle handle, std::optional<std::string> state) {
  VL_SCRIPTED("send_state", inner_->send_state(std::move(handle), std::move(state)))
}
ProviderTask<std::vector<PersonMatch>> ScriptedProvider::search_people(std::string query, std::uint32_t max,
                                                                       RequestClass cls) {
  VL_SCRIPTED("search_people", inner_->search_people(std::move(query), max, cls))
}
ProviderTask<ServerHits> ScriptedProvider::search_server(SearchQuery query, std::optional<std::string> page,
                                                         std::uint32_t max, RequestClass cls) {
  VL_SCRIPTED("search_server", inner_->search_server(std::move(query), std::move(page), max, cls))
}

#undef VL_SCRIPTED

}  // namespace velmorant::engine::testing
