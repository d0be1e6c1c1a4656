/*
 * Implements the counted reference to a core object through the checked clone and free exports.
 * Handle 0 means no reference: copying or destroying it makes no core call, while cloneHandle() on
 * it stops the process.
 */
#include "velmorant/bindings/runtime/object_handle.hpp"

#include "velmorant/bindings/runtime/call.hpp"

namespace velmorant::bindings {

std::uint64_t cloneCoreHandle(std::uint64_t handle) {
  if (handle == 0) fatalError("an object without a core handle cannot be passed to the core");
  auto cloned = callWithStatus(
      [&](VelmorantCallStatus* status) { return velmorant_object_clone(handle, status); });
  return valueOrFatal(std::move(cloned), "cloning a core object handle");
}

void freeCoreHandle(FreeExport freeExport, std::uint64_t handle) {
  auto released =
      callWithStatus([&](VelmorantCallStatus* status) { freeExport(handle, status); });
  valueOrFatal(std::move(released), "releasing a core object handle");
}

ObjectHandle::ObjectHandle(const ObjectHandle& other)
    : handle_(other.handle_ == 0 ? 0 : cloneCoreHandle(other.handle_)), free_(other.free_) {}

// Zeroing the source leaves a single owner, so its destructor won't free the reference moved here.
ObjectHandle::ObjectHandle(ObjectHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), free_(other.free_) {}

// The by-value parameter already holds its own reference, so self-assignment works, and the old
// reference is freed when the parameter is destroyed.
ObjectHandle& ObjectHandle::operator=(ObjectHandle other) noexcept {
  swap(*this, other);
  return *this;
}

ObjectHandle::~ObjectHandle() {
  if (handle_ != 0) freeCoreHandle(free_, handle_);
}

std::uint64_t ObjectHandle::cloneHandle() const { return cloneCoreHandle(handle_); }

}  // namespace velmorant::bindings
