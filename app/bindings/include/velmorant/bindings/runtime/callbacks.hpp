#pragma once

// The application's side of the callback tables: the free and clone entries every table starts
// with, the outcome of a synchronous method written into the caller's status, and foreign futures,
// through which an asynchronous method runs as a task on a small pool and reports through the
// completion function the core passed. The core dropping a foreign future asks its task to stop.
//
// Nothing thrown by an application method ever reaches the core: every entry catches it and
// reports status 2 with its text.

#include <velmorant/velmorant.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "velmorant/bindings/runtime/call.hpp"
#include "velmorant/bindings/runtime/handle_map.hpp"

namespace velmorant::bindings {

// A status-2 text of a failure in an entry: the stale-handle case sends its case name.
std::string failureText(const BindingError& error);

// The status of a failed method: code 1 with the encoded declared error, code 2 with a text.
template <class Declared>
VelmorantCallStatus statusOf(const Failure<Declared>& failure) {
  VelmorantCallStatus status{};
  if constexpr (std::is_void_v<Declared>) {
    status.code = 2;
    status.error_buf = ByteBuffer::fromString(failureText(failure));
  } else {
    if (failure.index() == 0) {
      status.code = 1;
      status.error_buf = lowerIntoBuffer(std::get<0>(failure));
    } else {
      status.code = 2;
      status.error_buf = ByteBuffer::fromString(failureText(std::get<1>(failure)));
    }
  }
  return status;
}

VelmorantCallStatus unexpectedStatus(std::string_view text);

// The raw form of a callback method's result (an unused int for methods without one).
template <class T>
struct RawResult {
  using type = typename TopLevel<T>::Raw;
};
template <>
struct RawResult<void> {
  using type = int;
};

// Runs a method body (which looks up its object, lifts its arguments and calls the method) and
// returns its lowered result with the status: code 0 and the raw result, or a failure status.
// Exceptions become status 2 with their text.
template <class T, class Declared, class Body>
auto runCallbackBody(Body&& body) {
  struct Lowered {
    typename RawResult<T>::type value{};
    VelmorantCallStatus status{};
  };
  Lowered out;
  try {
    std::expected<T, Failure<Declared>> result = std::forward<Body>(body)();
    if (!result) {
      out.status = statusOf<Declared>(result.error());
    } else if constexpr (!std::is_void_v<T>) {
      out.value = TopLevel<T>::lower(*result);
    }
  } catch (const std::exception& error) {
    out.status = unexpectedStatus(error.what());
  } catch (...) {
    out.status = unexpectedStatus("unknown exception in an application callback");
  }
  return out;
}

// A synchronous table entry's work: the body's result into *outReturn (when there is one) and a
// failure into *status; the status is left untouched on success.
template <class T, class Declared, class Body>
void runSyncCallback(void* outReturn, VelmorantCallStatus* status, Body&& body) {
  auto lowered = runCallbackBody<T, Declared>(std::forward<Body>(body));
  if (lowered.status.code != 0) {
    *status = lowered.status;
    return;
  }
  if constexpr (!std::is_void_v<T>) {
    *static_cast<decltype(lowered.value)*>(outReturn) = lowered.value;
  }
}

// Foreign futures: the tasks that run asynchronous callback methods.
struct ForeignTask {
  std::stop_source stop;
};
HandleMap<ForeignTask>& foreignTasks();
// The free function of every foreign future: removes the task and asks it to stop.
void dropForeignTask(std::uint64_t handle);

// Starts job on the callback pool under a new foreign-future handle and returns the record the
// core keeps. A task stopped before it began does not run job; onStoppedEarly reports instead.
VelmorantForeignFutureDroppedCallback startForeignTask(
    std::function<void(std::stop_token)> job, std::function<void()> onStoppedEarly);

inline void deliver(VelmorantForeignFutureCompleteBuffer complete, std::uint64_t data,
                    VelmorantByteBuffer value, VelmorantCallStatus status) {
  complete(data, VelmorantForeignFutureResultBuffer{value, status});
}
inline void deliver(VelmorantForeignFutureCompleteVoid complete, std::uint64_t data,
                    VelmorantByteBuffer, VelmorantCallStatus status) {
  complete(data, VelmorantForeignFutureResultVoid{status});
}

// An asynchronous table entry's work. body(stop) looks up the object, lifts the arguments and
// runs the method; its outcome goes to complete exactly once, whatever happens (also when the
// core dropped the future first, and when the task was stopped before it began).
template <class T, class Declared, class Complete, class Body>
VelmorantForeignFutureDroppedCallback startForeignCall(Complete complete, std::uint64_t data,
                                                       Body body) {
  static_assert(std::is_void_v<T> ||
                std::is_same_v<typename RawResult<T>::type, VelmorantByteBuffer>);
  return startForeignTask(
      [complete, data, body = std::move(body)](std::stop_token stop) mutable {
        auto lowered = runCallbackBody<T, Declared>([&] { return body(stop); });
        VelmorantByteBuffer value{};
        if constexpr (!std::is_void_v<T>) value = lowered.value;
        deliver(complete, data, value, lowered.status);
      },
      [complete, data] {
        deliver(complete, data, VelmorantByteBuffer{},
                unexpectedStatus(BindingError::cancelled().description()));
      });
}

// The free and clone entries of a callback interface's table. Traits names the interface
// (kName) and its map (handles()).
template <class Traits>
void callbackFreeEntry(std::uint64_t handle) {
  auto removed = Traits::handles().remove(handle);
  if (!removed) {
    std::printf("%s: handle %llu missing in the free entry\n", Traits::kName.data(),
                static_cast<unsigned long long>(handle));
    std::fflush(stdout);
  }
  // The removed object is released here, outside the map's lock.
}

template <class Traits>
std::uint64_t callbackCloneEntry(std::uint64_t handle) {
  auto cloned = Traits::handles().clone(handle);
  if (!cloned) fatalError(std::string(Traits::kName) + ": handle missing in the clone entry");
  return *cloned;
}

// Looks up the object behind an application handle for a method entry.
template <class Traits>
auto callbackObject(std::uint64_t handle) {
  return Traits::handles().get(handle);
}

}  // namespace velmorant::bindings
