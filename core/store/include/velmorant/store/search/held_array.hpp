// An array of plain values for the search indexes' large tables (a million vectors' sign bits are
// 96 MB). Its storage is memory of its own, or a section of the file the store kept at closing
// (held_file.hpp), mapped privately: the kernel's cached pages of that file serve the array where
// they lie, and a change copies only the page it writes. Reading the bytes into fresh memory costs
// the first touch of every page, which mapping the cached bytes does not
// (docs/performance-history.md, "The file kept at closing mapped where it lies").
//
// A mapped file cut short by another program while it is mapped would fault the process on
// reading past its new end, as the database's own memory map would; the store writes the file
// only under a new name and renames it into place, so the file an array maps is never changed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace velmorant::search {
namespace detail {

// A private mapping of `bytes` bytes: anonymous (zero pages) or starting with a file's section.
class HeldRegion {
 public:
  HeldRegion() = default;
  HeldRegion(const HeldRegion&) = delete;
  HeldRegion& operator=(const HeldRegion&) = delete;
  HeldRegion(HeldRegion&& other) noexcept
      : at_(std::exchange(other.at_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  HeldRegion& operator=(HeldRegion&& other) noexcept {
    if (this != &other) {
      release();
      at_ = std::exchange(other.at_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~HeldRegion() { release(); }

  // At least `bytes` bytes of zero pages; throws std::bad_alloc when the kernel has none.
  static HeldRegion anonymous(std::size_t bytes);
  // At least `capacity` bytes whose first `used` are those of the file `fd` from `offset` (a
  // multiple of `alignment()`), the rest zero pages; nothing when the kernel refuses the map.
  static std::optional<HeldRegion> of_file(int fd, std::uint64_t offset, std::size_t used, std::size_t capacity);
  // The file offsets a section must start at to be mapped (the largest page size Linux uses).
  static constexpr std::uint64_t alignment() { return std::uint64_t{1} << 16; }

  std::uint8_t* data() const { return static_cast<std::uint8_t*>(at_); }
  std::size_t bytes() const { return bytes_; }

 private:
  void release();

  void* at_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace detail

template <class T>
class HeldArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  HeldArray() = default;
  HeldArray(std::initializer_list<T> values) { assign(values.begin(), values.size()); }
  HeldArray(const HeldArray& other) { assign(other.data(), other.size()); }
  HeldArray& operator=(const HeldArray& other) {
    if (this != &other) {
      HeldArray copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  HeldArray(HeldArray&& other) noexcept : region_(std::move(other.region_)), size_(std::exchange(other.size_, 0)) {}
  HeldArray& operator=(HeldArray&& other) noexcept {
    region_ = std::move(other.region_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // The `n` values at `offset` of the file `fd`, mapped where they lie, with room for a quarter
  // more before a change copies the array; nothing when the kernel refuses the map or `offset`
  // is not at `detail::HeldRegion::alignment()`.
  static std::optional<HeldArray> map(int fd, std::uint64_t offset, std::size_t n) {
    if (offset % detail::HeldRegion::alignment() != 0) return std::nullopt;
    auto region = detail::HeldRegion::of_file(fd, offset, n * sizeof(T), (n + n / 4 + 16) * sizeof(T));
    if (!region) return std::nullopt;
    HeldArray out;
    out.region_ = std::move(*region);
    out.size_ = n;
    return out;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return region_.bytes() / sizeof(T); }
  T* data() { return reinterpret_cast<T*>(region_.data()); }
  const T* data() const { return reinterpret_cast<const T*>(region_.data()); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data()), size_ * sizeof(T)};
  }

  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    auto grown = detail::HeldRegion::anonymous(n * sizeof(T));
    if (size_ > 0) std::memcpy(grown.data(), region_.data(), size_ * sizeof(T));
    region_ = std::move(grown);
  }
  // New values are zero (or `value`); growth doubles the room, so that growing one by one costs
  // what a vector's does.
  void resize(std::size_t n) {
    grow_to(n);
    if (n > size_) std::memset(static_cast<void*>(data() + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
  }
  void resize(std::size_t n, const T& value) {
    grow_to(n);
    for (std::size_t i = size_; i < n; ++i) std::memcpy(static_cast<void*>(data() + i), &value, sizeof(T));
    size_ = n;
  }
  // `n` copies of `value` before the first value.
  void insert_front(std::size_t n, const T& value) {
    HeldArray out;
    out.reserve(size_ + n);
    out.resize(n, value);
    if (size_ > 0) std::memcpy(static_cast<void*>(out.data() + n), data(), size_ * sizeof(T));
    out.size_ = size_ + n;
    *this = std::move(out);
  }
  void push_back(const T& value) {
    grow_to(size_ + 1);
    std::memcpy(static_cast<void*>(data() + size_), &value, sizeof(T));
    ++size_;
  }
  void pop_back() { --size_; }

  friend bool operator==(const HeldArray& a, const HeldArray& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_ * sizeof(T)) == 0);
  }

 private:
  void grow_to(std::size_t n) {
    if (n > capacity()) reserve(std::max<std::size_t>({n, capacity() * 2, 16}));
  }
  void assign(const T* values, std::size_t n) {
    reserve(n);
    if (n > 0) std::memcpy(static_cast<void*>(data()), values, n * sizeof(T));
    size_ = n;
  }

  detail::HeldRegion region_;
  std::size_t size_ = 0;
};

}  // namespace velmorant::search
