#include "velmorant/store/search/held_array.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace velmorant::search::detail {
namespace {

std::size_t page_size() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

HeldRegion HeldRegion::anonymous(std::size_t bytes) {
  HeldRegion out;
  if (bytes == 0) return out;
  const std::size_t size = whole_pages(bytes);
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  out.at_ = at;
  out.bytes_ = size;
  return out;
}

std::optional<HeldRegion> HeldRegion::of_file(int fd, std::uint64_t offset, std::size_t used, std::size_t capacity) {
  if (offset % page_size() != 0) return std::nullopt;
  HeldRegion out;
  try {
    out = anonymous(std::max(used, capacity));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (used == 0) return out;
  // The file's pages over the start of the zero pages: one range, its tail room for growth.
  void* at = ::mmap(out.at_, whole_pages(used), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                    static_cast<off_t>(offset));
  if (at == MAP_FAILED) return std::nullopt;
  return out;
}

void HeldRegion::release() {
  if (at_ != nullptr) ::munmap(at_, bytes_);
  at_ = nullptr;
  bytes_ = 0;
}

}  // namespace velmorant::search::detail
