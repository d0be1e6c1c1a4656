// Handles of the objects the core hands out: interface objects, core-made callback objects and
// polled futures. A handle is an even number that is never reused, checked against the table of
// live objects at every use, so a stale, released or made-up handle is refused with a message
// instead of being followed. Each entry counts the references the application holds; a call in
// flight holds the object itself, so the object outlives a release made during the call.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmorant::abi {

// What a handle names: the type's name for messages, and whether it is a callback object
// (`callback_impl_free` releases any of those).
struct HandleKind {
  std::string_view name;
  bool callback = false;
};

// Specialised for every type that crosses as a handle (`static constexpr HandleKind value`).
template <class T>
struct HandleKindOf;

template <class T>
[[nodiscard]] const HandleKind* handle_kind() noexcept {
  static constexpr HandleKind kind = HandleKindOf<T>::value;
  return &kind;
}

namespace handles {

// A new entry with one application reference; its handle.
[[nodiscard]] std::uint64_t insert(std::shared_ptr<void> object, const HandleKind* kind);
// One more application reference. False when the handle is not live.
bool clone(std::uint64_t handle);
// The object without changing the count (the caller's reference lasts as long as it needs it).
[[nodiscard]] std::expected<std::shared_ptr<void>, std::string> get(std::uint64_t handle, const HandleKind* kind);
// Takes over one application reference: the count goes down (the entry goes at 0) and the
// caller holds the object instead.
[[nodiscard]] std::expected<std::shared_ptr<void>, std::string> take(std::uint64_t handle, const HandleKind* kind);
// Releases one application reference; the object is destroyed on this thread when that was the
// last reference anywhere. `kind` null accepts any callback object.
[[nodiscard]] std::expected<void, std::string> release(std::uint64_t handle, const HandleKind* kind);
// Releases one reference whatever the kind (dropping a handle result nobody took).
void release_any(std::uint64_t handle) noexcept;
// How many handles are live (tests).
[[nodiscard]] std::size_t live_count();

}  // namespace handles

template <class T>
[[nodiscard]] std::uint64_t insert_handle(std::shared_ptr<T> object) {
  return handles::insert(std::static_pointer_cast<void>(std::move(object)), handle_kind<T>());
}

template <class T>
[[nodiscard]] std::expected<std::shared_ptr<T>, std::string> take_handle(std::uint64_t handle) {
  auto object = handles::take(handle, handle_kind<T>());
  if (!object) return std::unexpected(std::move(object.error()));
  return std::static_pointer_cast<T>(std::move(*object));
}

template <class T>
[[nodiscard]] std::expected<std::shared_ptr<T>, std::string> get_handle(std::uint64_t handle) {
  auto object = handles::get(handle, handle_kind<T>());
  if (!object) return std::unexpected(std::move(object.error()));
  return std::static_pointer_cast<T>(std::move(*object));
}

}  // namespace velmorant::abi
