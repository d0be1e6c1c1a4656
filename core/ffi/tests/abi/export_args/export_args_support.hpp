// What the generated export-argument tests and the export-call fuzz target stand on: argument
// values as the C ABI takes them, the outcome of one call (its code and message, everything it
// returned given back), every export as a call from such values (generated), and the live objects
// the calls are made on (a core over a temporary folder and one object of every kind).
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "../c_abi_support.hpp"
#include "velmorant/velmorant.h"

namespace velmorant::export_args {

using c_abi_testing::put_be;

// A clone of a live object's handle given to a call: its kind, and the argument it is (-1: `self`).
struct Clone {
  std::string_view kind;
  std::uint64_t handle;
  int position;
};

// One call's arguments. Buffers are made (copied into the core's buffers) at the call; each call
// gives them up.
struct ArgValues {
  std::uint64_t self = 0;
  std::vector<std::vector<std::uint8_t>> bytes;  // per argument: a buffer's bytes
  std::vector<std::uint64_t> scalars;            // per argument: a Boolean's byte or a handle
  std::vector<Clone> clones;  // the live objects' handles given

  [[nodiscard]] VelmorantByteBuffer buffer(std::size_t argument) const;
  [[nodiscard]] std::int8_t boolean(std::size_t argument) const {
    return static_cast<std::int8_t>(scalars.at(argument));
  }
  [[nodiscard]] std::uint64_t handle(std::size_t argument) const { return scalars.at(argument); }
  // A number argument from its scalar: the low bits of an integer, a float's or double's bits.
  template <class T>
  [[nodiscard]] T number(std::size_t argument) const {
    const std::uint64_t bits = scalars.at(argument);
    if constexpr (std::is_same_v<T, float>) {
      return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    } else if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<double>(bits);
    } else {
      return static_cast<T>(bits);
    }
  }
};

// The code of a call and its error text (a refusal's message), with whatever it returned freed.
struct Outcome {
  std::int8_t code = 0;
  std::string message;
};

using Release = void (*)(std::uint64_t, VelmorantCallStatus*);

[[nodiscard]] Outcome finish(VelmorantCallStatus& status);
[[nodiscard]] Outcome finish_buffer(VelmorantByteBuffer result, VelmorantCallStatus& status);
[[nodiscard]] Outcome finish_handle(std::uint64_t result, VelmorantCallStatus& status, Release release);
// An asynchronous call's future, polled until ready, completed and freed.
[[nodiscard]] Outcome finish_future_buffer(std::uint64_t future);
[[nodiscard]] Outcome finish_future_handle(std::uint64_t future, Release release);
[[nodiscard]] Outcome finish_future_void(std::uint64_t future);

enum class ArgKind : std::uint8_t { Buffer, Boolean, Handle, Number };

struct ArgSpec {
  std::string_view name;
  ArgKind kind;
  std::string_view object;  // a handle's object or callback interface
};

struct CallableSpec {
  std::string_view export_name;  // without the library prefix
  std::string_view self;         // the object (or callback interface) of a method; empty otherwise
  bool self_is_callback;
  std::vector<ArgSpec> args;
  Outcome (*call)(const ArgValues&);
};

// Every export of the interface, in definition order (generated: export_calls.cpp).
[[nodiscard]] std::span<const CallableSpec> callables();
// The export of that name (without the library prefix); throws when there is none.
[[nodiscard]] const CallableSpec& find_callable(std::string_view export_name);

class Objects;

// A core over a temporary folder with a demo account and one live object of every other kind, plus
// a released handle of every kind, for as long as it lives (one at a time).
class LiveObjects {
 public:
  LiveObjects();
  LiveObjects(const LiveObjects&) = delete;
  LiveObjects& operator=(const LiveObjects&) = delete;
  ~LiveObjects();

 private:
  std::unique_ptr<Objects> objects_;
};

// A handle that names no live object of the kind asked for; `owner` is the kind of the clone it
// is, to be released after use (empty: nothing to release).
struct BadHandle {
  std::string what;
  std::uint64_t handle;
  std::string_view owner;
};

// None, made up, the application's (not for a callback interface: its odd handles are the
// application's objects), released, another kind's.
[[nodiscard]] std::vector<BadHandle> bad_handles(std::string_view kind, bool callback);

// Whether there is a live object of `kind`; a clone of it; a new object of `kind`; a handle released as `kind`.
[[nodiscard]] bool has_live(std::string_view kind);
[[nodiscard]] std::uint64_t live_clone(std::string_view kind);
[[nodiscard]] std::uint64_t fresh_object(std::string_view kind);
void release_object(std::string_view kind, std::uint64_t handle);

// The live core's accounts, rules, labels, settings and pending sends as one text (what a refused
// call must leave as it was); the temporary folder the live objects are kept in.
[[nodiscard]] std::string live_snapshot();
[[nodiscard]] std::string live_folder();

// Calls the export once per damaged argument (each damage of each argument, the others valid) and
// with bad `self` handles: every call fails with code 2 and "Failed to convert arg '<name>':\n"
// (with the exact reason where the damage fixes it), and the core's accounts, rules, labels and
// settings are what they were.
void check_callable(const CallableSpec& spec);

}  // namespace velmorant::export_args
