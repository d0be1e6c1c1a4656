#include "velmorant/testing/heap_count.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace velmorant::testing {
namespace {

std::atomic<std::uint64_t> g_in_use{0};
std::atomic<std::uint64_t> g_peak{0};

void* counted_alloc(std::size_t size) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  const std::uint64_t size_held = malloc_usable_size(p);
  const std::uint64_t now = g_in_use.fetch_add(size_held, std::memory_order_relaxed) + size_held;
  std::uint64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  g_in_use.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

void* counted_new(std::size_t size) {
  void* p = counted_alloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

std::uint64_t heap_in_use() { return g_in_use.load(std::memory_order_relaxed); }

void reset_heap_peak() { g_peak.store(g_in_use.load(std::memory_order_relaxed), std::memory_order_relaxed); }

std::uint64_t heap_peak() { return g_peak.load(std::memory_order_relaxed); }

}  // namespace velmorant::testing

// NOLINTBEGIN(misc-new-delete-overloads): every unaligned form is replaced, the aligned ones stay
void* operator new(std::size_t size) { return velmorant::testing::counted_new(size); }
void* operator new[](std::size_t size) { return velmorant::testing::counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return velmorant::testing::counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return velmorant::testing::counted_alloc(size);
}
void operator delete(void* p) noexcept { velmorant::testing::counted_free(p); }
void operator delete[](void* p) noexcept { velmorant::testing::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { velmorant::testing::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { velmorant::testing::counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { velmorant::testing::counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { velmorant::testing::counted_free(p); }
// NOLINTEND(misc-new-delete-overloads)
