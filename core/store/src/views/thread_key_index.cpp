/*
 * Maps thread ids to keys in one open-addressed table with linear probing. The table size is zero
 * or a power of two of at least 16, and at most half the slots are filled, so a probe reaches a
 * free slot. The id equal to kFree cannot be stored in a slot, as it marks an empty one, and has
 * its own optional, which size_ counts too.
 */
#include "velmorant/store/views/thread_key_index.hpp"

#include <bit>
#include <stdexcept>

namespace velmorant {

// The table must not be empty, and the mask needs a power-of-two size. With 16 slots, thread 1
// lands in slot 9 and thread 2 in slot 2.
std::size_t ThreadKeyIndex::home(std::int64_t thread) const {
  // Fibonacci hashing: consecutive ids spread over the whole table.
  const auto mixed = static_cast<std::uint64_t>(thread) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(mixed >> 32) & (slots_.size() - 1);
}

void ThreadKeyIndex::reserve(std::size_t count) {
  // Doubling keeps the table half empty: a count of 100 asks for 200 and gets 256 slots.
  const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, count * 2));
  if (wanted > slots_.size()) grow_to(wanted);
}

void ThreadKeyIndex::clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  size_ = 0;
  free_id_key_.reset();
}

void ThreadKeyIndex::grow_to(std::size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  // The old entries have distinct ids, so the first free slot will do, and size_ does not change.
  for (const Slot& s : old) {
    if (s.thread == kFree) continue;
    std::size_t at = home(s.thread);
    while (slots_[at].thread != kFree) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = s;
  }
}

// The pointer leads into the table or the optional, so a later insert, erase or clear can
// invalidate it.
const std::int64_t* ThreadKeyIndex::find(std::int64_t thread) const {
  if (thread == kFree) return free_id_key_ ? &*free_id_key_ : nullptr;
  if (slots_.empty()) return nullptr;
  for (std::size_t at = home(thread);; at = (at + 1) & (slots_.size() - 1)) {
    const Slot& s = slots_[at];
    if (s.thread == thread) return &s.key;
    if (s.thread == kFree) return nullptr;
  }
}

std::int64_t ThreadKeyIndex::at(std::int64_t thread) const {
  const std::int64_t* key = find(thread);
  if (!key) throw std::out_of_range("thread not in the index");
  return *key;
}

// Growth is checked before probing, since rehashing would move the chosen slot. In 16 slots the
// eighth entry still fits, and the ninth doubles the table.
void ThreadKeyIndex::insert_or_assign(std::int64_t thread, std::int64_t key) {
  if (thread == kFree) {
    if (!free_id_key_) ++size_;
    free_id_key_ = key;
    return;
  }
  // At most half full, counting the new entry.
  if (slots_.empty() || (size_ + 1) * 2 > slots_.size()) grow_to(std::max<std::size_t>(16, slots_.size() * 2));
  std::size_t at = home(thread);
  while (slots_[at].thread != kFree && slots_[at].thread != thread) at = (at + 1) & (slots_.size() - 1);
  if (slots_[at].thread == kFree) ++size_;
  slots_[at] = Slot{thread, key};
}

void ThreadKeyIndex::insert_rows(std::span<const SnapshotRow> rows) {
  // Reserving first gives home a table to work on and keeps the inserts below from rehashing, so
  // the prefetched addresses stay right.
  reserve(size_ + rows.size());
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + kAhead < rows.size() && rows[i + kAhead].thread_id != kFree) {
      __builtin_prefetch(&slots_[home(rows[i + kAhead].thread_id)], 1);
    }
    insert_or_assign(rows[i].thread_id, rows[i].key);
  }
}

bool ThreadKeyIndex::erase(std::int64_t thread) {
  if (thread == kFree) {
    if (!free_id_key_) return false;
    free_id_key_.reset();
    --size_;
    return true;
  }
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = home(thread);
  while (slots_[hole].thread != thread) {
    if (slots_[hole].thread == kFree) return false;
    hole = (hole + 1) & mask;
  }
  // Shift back every following entry of the run whose home does not lie between the hole and it.
  for (std::size_t next = (hole + 1) & mask; slots_[next].thread != kFree; next = (next + 1) & mask) {
    const std::size_t want = home(slots_[next].thread);
    // An entry may stay if its home lies after the hole, counted around the end of the table. With
    // the hole at 14 and an entry at 1, home 15 stays, but home 14 moves back; otherwise find
    // would stop at the hole and miss it.
    const bool stays = hole <= next ? (hole < want && want <= next) : (hole < want || want <= next);
    if (stays) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Slot{};
  --size_;
  return true;
}

}  // namespace velmorant
