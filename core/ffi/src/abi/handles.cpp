#include "abi/handles.hpp"

#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "abi/wire.hpp"

namespace velmorant::abi::handles {
namespace {

struct Entry {
  std::int64_t strong = 1;
  const HandleKind* kind = nullptr;
  std::shared_ptr<void> object;
};

struct Shard {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, Entry> entries;
};

constexpr std::size_t kShards = 16;

struct Table {
  std::array<Shard, kShards> shards;
  std::atomic<std::uint64_t> next{2};
  Shard& shard(std::uint64_t handle) { return shards[(handle >> 1) % kShards]; }
};

Table& table() {
  static Table* instance = new Table();  // lives for the process: handles may be used at exit
  return *instance;
}

std::string handle_text(std::uint64_t handle) { return std::to_string(handle); }

std::string unknown(std::uint64_t handle, const HandleKind* kind) {
  std::string what = kind != nullptr ? std::string(kind->name) : std::string("callback object");
  if (handle == 0) return "null " + what + " handle";
  return "unknown or released " + what + " handle " + handle_text(handle);
}

std::string wrong_kind(std::uint64_t handle, const HandleKind* kind, const HandleKind* found) {
  return "handle " + handle_text(handle) + " is a " + std::string(found->name) + ", not a " +
         (kind != nullptr ? std::string(kind->name) : std::string("callback object"));
}

bool matches(const HandleKind* wanted, const HandleKind* found) {
  return wanted == nullptr ? found->callback : wanted == found;
}

}  // namespace

std::uint64_t insert(std::shared_ptr<void> object, const HandleKind* kind) {
  Table& t = table();
  const std::uint64_t handle = t.next.fetch_add(2, std::memory_order_relaxed);
  Shard& s = t.shard(handle);
  std::lock_guard lock(s.mutex);
  s.entries.emplace(handle, Entry{1, kind, std::move(object)});
  return handle;
}

bool clone(std::uint64_t handle) {
  Shard& s = table().shard(handle);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(handle);
  if (it == s.entries.end()) return false;
  if (it->second.strong == std::numeric_limits<std::int64_t>::max()) fatal("handle reference count overflow");
  ++it->second.strong;
  return true;
}

std::expected<std::shared_ptr<void>, std::string> get(std::uint64_t handle, const HandleKind* kind) {
  Shard& s = table().shard(handle);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(handle);
  if (it == s.entries.end()) return std::unexpected(unknown(handle, kind));
  if (!matches(kind, it->second.kind)) return std::unexpected(wrong_kind(handle, kind, it->second.kind));
  return it->second.object;
}

std::expected<std::shared_ptr<void>, std::string> take(std::uint64_t handle, const HandleKind* kind) {
  std::shared_ptr<void> object;
  {
    Shard& s = table().shard(handle);
    std::lock_guard lock(s.mutex);
    auto it = s.entries.find(handle);
    if (it == s.entries.end()) return std::unexpected(unknown(handle, kind));
    if (!matches(kind, it->second.kind)) return std::unexpected(wrong_kind(handle, kind, it->second.kind));
    if (--it->second.strong == 0) {
      object = std::move(it->second.object);
      s.entries.erase(it);
    } else {
      object = it->second.object;
    }
  }
  return object;
}

std::expected<void, std::string> release(std::uint64_t handle, const HandleKind* kind) {
  auto object = take(handle, kind);
  if (!object) return std::unexpected(std::move(object.error()));
  object->reset();  // destroys the object here, outside the lock, when nothing else holds it
  return {};
}

void release_any(std::uint64_t handle) noexcept {
  std::shared_ptr<void> last;
  {
    Shard& s = table().shard(handle);
    std::lock_guard lock(s.mutex);
    auto it = s.entries.find(handle);
    if (it == s.entries.end()) return;
    if (--it->second.strong == 0) {
      last = std::move(it->second.object);
      s.entries.erase(it);
    }
  }
}

std::size_t live_count() {
  std::size_t n = 0;
  for (Shard& s : table().shards) {
    std::lock_guard lock(s.mutex);
    n += s.entries.size();
  }
  return n;
}

}  // namespace velmorant::abi::handles
