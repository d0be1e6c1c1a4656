// The live objects the export calls are made on, and the ends of a call (its status read, whatever
// it returned given back). No test framework here: the export-call fuzz target stands on it too.
#include "export_args_support.hpp"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmorant::export_args {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string text_of(const VelmorantByteBuffer& buffer) {
  if (buffer.data == nullptr || buffer.len == 0) return {};
  return std::string(reinterpret_cast<const char*>(buffer.data), buffer.len);
}

VelmorantByteBuffer copy_in(const Bytes& bytes) {
  VelmorantCallStatus status{};
  const VelmorantBorrowedBytes borrowed{static_cast<std::int32_t>(bytes.size()), bytes.data()};
  VelmorantByteBuffer out = velmorant_ffi_buffer_from_bytes(borrowed, &status);
  if (status.code != 0) throw std::runtime_error("a buffer could not be made");
  return out;
}

Bytes nested_string(std::string_view text) {
  Bytes out;
  put_be(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

const Bytes kNone{0};

// Waits for a future's poll to say it is ready, polling again when told to.
struct PollWait {
  std::mutex mutex;
  std::condition_variable ready;
  int result = -1;

  static void continuation(std::uint64_t data, std::int8_t poll_result) {
    auto* self = reinterpret_cast<PollWait*>(static_cast<std::uintptr_t>(data));
    std::lock_guard lock(self->mutex);
    self->result = poll_result;
    self->ready.notify_all();
  }
};

template <class Poll>
void poll_until_ready(std::uint64_t future, Poll poll) {
  for (;;) {
    PollWait wait;
    poll(future, &PollWait::continuation, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&wait)));
    std::unique_lock lock(wait.mutex);
    wait.ready.wait(lock, [&] { return wait.result != -1; });
    if (wait.result == 0) return;
  }
}

std::uint64_t expect_handle(std::uint64_t handle, VelmorantCallStatus& status, std::string_view what) {
  const Outcome outcome = finish(status);
  if (outcome.code != 0 || handle == 0) {
    throw std::runtime_error(std::string(what) + " failed: " + outcome.message);
  }
  return handle;
}

}  // namespace

// A core over a temporary folder with a demo account, and one live object of every kind, plus a
// released handle of every kind.
class Objects {
 public:
  // The objects of the test running now (see LiveObjects).
  static Objects& get() {
    if (current == nullptr) throw std::logic_error("no live objects: make a LiveObjects first");
    return *current;
  }
  static Objects* current;

  [[nodiscard]] std::uint64_t live(std::string_view kind) const { return live_.at(std::string(kind)); }
  // A call takes the handle it is given over: each call gets a clone of the live one.
  [[nodiscard]] std::uint64_t clone(std::string_view kind) const {
    VelmorantCallStatus status{};
    const std::uint64_t out = velmorant_object_clone(live(kind), &status);
    if (const Outcome cloned = finish(status); cloned.code != 0) {
      throw std::runtime_error("the live " + std::string(kind) + " could not be cloned: " + cloned.message);
    }
    return out;
  }
  [[nodiscard]] std::uint64_t released(std::string_view kind) const { return released_.at(std::string(kind)); }
  [[nodiscard]] std::string folder() const { return dir_.string(); }
  [[nodiscard]] bool has(std::string_view kind) const { return live_.contains(std::string(kind)); }
  [[nodiscard]] std::uint64_t fresh(std::string_view kind) {
    if (kind == "Core") return make_core(dir_ / ("core-" + std::to_string(made_++)));
    return make(kind);
  }

  // What the damaged calls must leave as it was: accounts, rules, labels, settings (not the
  // containers' counts or the sync status: the demo account's first sync moves them on by itself).
  [[nodiscard]] std::string snapshot() const {
    std::string out;
    VelmorantCallStatus status{};
    out += text_of_and_free(velmorant_core_accounts(clone("Core"), &status), status);
    out += text_of_and_free(velmorant_core_rules(clone("Core"), account_, &status), status);
    out += text_of_and_free(velmorant_core_labels(clone("Core"), account_, &status), status);
    out += text_of_and_free(velmorant_core_swipes(clone("Core"), &status), status);
    out += std::to_string(velmorant_core_sends_pending(clone("Core"), &status));
    return out;
  }

 private:
  static std::string text_of_and_free(VelmorantByteBuffer buffer, VelmorantCallStatus& status) {
    std::string out = std::to_string(status.code) + ":" + text_of(buffer) + text_of(status.error_buf) + "|";
    velmorant_ffi_buffer_free(buffer, nullptr);
    velmorant_ffi_buffer_free(status.error_buf, nullptr);
    status = VelmorantCallStatus{};
    return out;
  }

 public:
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
  Objects() {
    current = this;
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-export-args-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    const std::uint64_t core = make_core(dir_ / "live");
    live_["Core"] = core;
    released_["Core"] = make_core(dir_ / "released");
    VelmorantCallStatus status{};
    account_ = velmorant_core_add_demo_account(clone("Core"), 7, 12, &status);
    if (finish(status).code != 0) throw std::runtime_error("no demo account");
    for (const auto* kind : {"MailView", "SearchSession", "ProposedRule", "AiEngine"}) {
      live_[kind] = make(kind);
      released_[kind] = make(kind);
    }
    for (auto& [kind, handle] : released_) free_object(kind, handle);
  }

  ~Objects() noexcept {
    current = nullptr;
    for (auto& [kind, handle] : live_) free_object(kind, handle);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  static std::uint64_t make_core(const std::filesystem::path& dir) {
    VelmorantCallStatus status{};
    const std::uint64_t core = velmorant_core_new(copy_in(nested_string(dir.string())), copy_in(kNone), copy_in(kNone),
                                                  copy_in(kNone), copy_in(kNone), copy_in(kNone), &status);
    return expect_handle(core, status, "a core");
  }

  std::uint64_t make(std::string_view kind) {
    VelmorantCallStatus status{};
    const std::uint64_t core = clone("Core");
    if (kind == "MailView") {
      Bytes spec;
      put_be(spec, 7, 4);  // synthetic
      put_be(spec, 60, 4);
      put_be(spec, 1, 8);
      return expect_handle(velmorant_core_open_view(core, copy_in(spec), &status), status, "a view");
    }
    if (kind == "SearchSession") {
      const std::string query = "invoice";
      Bytes chips;
      put_be(chips, 0, 4);
      return expect_handle(
          velmorant_core_search(core, account_, copy_in(Bytes(query.begin(), query.end())), copy_in(chips), 0, &status),
          status, "a search");
    }
    if (kind == "ProposedRule") {
      Bytes conditions;
      put_be(conditions, 1, 4);
      put_be(conditions, 2, 4);  // fromDomain
      const Bytes domain = nested_string("example.org");
      conditions.insert(conditions.end(), domain.begin(), domain.end());
      Bytes route;
      put_be(route, 1, 4);
      free_object("Core", core);
      return expect_handle(velmorant_func_propose_rule(copy_in(conditions), copy_in(route), 1, &status), status,
                           "a rule proposal");
    }
    // AiEngine: no models, no platform ports, a desktop with 8 GiB.
    const std::string models = (dir_ / ("models-" + std::to_string(made_++))).string();
    Bytes device;
    put_be(device, 1, 4);
    put_be(device, 8ULL << 30, 8);
    free_object("Core", core);
    return expect_handle(velmorant_ai_engine_new(copy_in(Bytes(models.begin(), models.end())), copy_in(kNone),
                                                 copy_in(kNone), copy_in(kNone), copy_in(kNone), copy_in(device), &status),
                         status, "an engine");
  }


 public:
  // Frees `handle` as an object of `kind`; a handle the core no longer has is refused, harmlessly.
  static void free_object(std::string_view kind, std::uint64_t handle) {
    VelmorantCallStatus status{};
    if (kind == "Core") velmorant_core_free(handle, &status);
    if (kind == "MailView") velmorant_mail_view_free(handle, &status);
    if (kind == "SearchSession") velmorant_search_session_free(handle, &status);
    if (kind == "ProposedRule") velmorant_proposed_rule_free(handle, &status);
    if (kind == "AiEngine") velmorant_ai_engine_free(handle, &status);
    (void)finish(status);
  }

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::uint64_t> live_;
  std::map<std::string, std::uint64_t> released_;
  std::int64_t account_ = 0;
  int made_ = 0;
};

Objects* Objects::current = nullptr;


VelmorantByteBuffer ArgValues::buffer(std::size_t argument) const { return copy_in(bytes.at(argument)); }

std::vector<BadHandle> bad_handles(std::string_view kind, bool callback) {
  const Objects& objects = Objects::get();
  std::vector<BadHandle> out{{"handle 0", 0, ""}, {"a made-up handle", 0xFFFFFFFFFFFFFFF0ULL, ""}};
  // An odd handle is the application's: a callback argument takes it as the application's object.
  if (!callback) out.push_back({"an odd handle", 0x1235, ""});
  if (objects.has(kind)) out.push_back({"a released handle", objects.released(kind), ""});
  const std::string_view other = kind == "MailView" ? "ProposedRule" : "MailView";
  out.push_back({"a handle of another kind", objects.clone(other), other});
  return out;
}

bool has_live(std::string_view kind) { return Objects::get().has(kind); }

std::uint64_t live_clone(std::string_view kind) { return Objects::get().clone(kind); }

std::uint64_t fresh_object(std::string_view kind) { return Objects::get().fresh(kind); }

void release_object(std::string_view kind, std::uint64_t handle) { Objects::free_object(kind, handle); }

Outcome finish(VelmorantCallStatus& status) {
  Outcome out{status.code, text_of(status.error_buf)};
  velmorant_ffi_buffer_free(status.error_buf, nullptr);
  status = VelmorantCallStatus{};
  return out;
}

Outcome finish_buffer(VelmorantByteBuffer result, VelmorantCallStatus& status) {
  velmorant_ffi_buffer_free(result, nullptr);
  return finish(status);
}

Outcome finish_handle(std::uint64_t result, VelmorantCallStatus& status, Release release) {
  Outcome out = finish(status);
  if (result != 0) {
    VelmorantCallStatus released{};
    release(result, &released);
    (void)finish(released);
  }
  return out;
}

Outcome finish_future_buffer(std::uint64_t future) {
  poll_until_ready(future, &velmorant_ffi_future_poll_buffer);
  VelmorantCallStatus status{};
  const VelmorantByteBuffer result = velmorant_ffi_future_complete_buffer(future, &status);
  velmorant_ffi_future_free_buffer(future);
  return finish_buffer(result, status);
}

Outcome finish_future_handle(std::uint64_t future, Release release) {
  poll_until_ready(future, &velmorant_ffi_future_poll_handle);
  VelmorantCallStatus status{};
  const std::uint64_t result = velmorant_ffi_future_complete_handle(future, &status);
  velmorant_ffi_future_free_handle(future);
  return finish_handle(result, status, release);
}

Outcome finish_future_void(std::uint64_t future) {
  poll_until_ready(future, &velmorant_ffi_future_poll_void);
  VelmorantCallStatus status{};
  velmorant_ffi_future_complete_void(future, &status);
  velmorant_ffi_future_free_void(future);
  return finish(status);
}

LiveObjects::LiveObjects() : objects_(std::make_unique<Objects>()) {}
LiveObjects::~LiveObjects() = default;

std::string live_snapshot() { return Objects::get().snapshot(); }

std::string live_folder() { return Objects::get().folder(); }

const CallableSpec& find_callable(std::string_view export_name) {
  for (const CallableSpec& spec : callables()) {
    if (spec.export_name == export_name) return spec;
  }
  throw std::logic_error("no export " + std::string(export_name));
}

}  // namespace velmorant::export_args
