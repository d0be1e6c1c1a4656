#pragma once

// The one stored field of every interface object class: a counted reference to a core object.
// A copy takes another reference (the core's clone export), destruction drops this one (the
// class's free export); a default-constructed handle refers to nothing and frees nothing.

#include <velmorant/velmorant.h>

#include <cstdint>
#include <string_view>
#include <utility>

namespace velmorant::bindings {

using FreeExport = void (*)(std::uint64_t, VelmorantCallStatus*);

class ObjectHandle {
 public:
  ObjectHandle() = default;
  // Takes over the reference the core handed out.
  ObjectHandle(std::uint64_t handle, FreeExport freeExport) : handle_(handle), free_(freeExport) {}
  ObjectHandle(const ObjectHandle& other);
  ObjectHandle(ObjectHandle&& other) noexcept;
  ObjectHandle& operator=(ObjectHandle other) noexcept;
  ~ObjectHandle();

  // One more reference for the core to take over (a method's first argument, a lowered value).
  // A failure, or an instance without a handle, stops the process.
  [[nodiscard]] std::uint64_t cloneHandle() const;
  [[nodiscard]] std::uint64_t handle() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }

  friend void swap(ObjectHandle& a, ObjectHandle& b) noexcept {
    std::swap(a.handle_, b.handle_);
    std::swap(a.free_, b.free_);
  }

 private:
  std::uint64_t handle_ = 0;
  FreeExport free_ = nullptr;
};

// The clone export through the checked call; fatal on any failure.
std::uint64_t cloneCoreHandle(std::uint64_t handle);
// A free export through the checked call; fatal on any failure.
void freeCoreHandle(FreeExport freeExport, std::uint64_t handle);

}  // namespace velmorant::bindings
