// What the tests that call libvelmorant.so through its C header alone share: big-endian writing,
// buffers copied into the core, clones for calls that take their handle over, and a core on a
// folder of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmorant/velmorant.h"

namespace velmorant::c_abi_testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_be(Bytes& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline VelmorantByteBuffer copy_in(const Bytes& bytes) {
  VelmorantCallStatus status{};
  return velmorant_ffi_buffer_from_bytes(VelmorantBorrowedBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()},
                                         &status);
}

// A call takes the handle it is given over: each call gets a clone.
inline std::uint64_t clone_of(std::uint64_t handle) {
  VelmorantCallStatus status{};
  const std::uint64_t out = velmorant_object_clone(handle, &status);
  velmorant_ffi_buffer_free(status.error_buf, nullptr);
  return out;
}

// `Core.new` on `data_dir` with none of the application's ports; 0 and the status on failure.
inline std::uint64_t new_core(const std::string& data_dir, VelmorantCallStatus* status) {
  Bytes config;
  put_be(config, data_dir.size(), 4);
  config.insert(config.end(), data_dir.begin(), data_dir.end());
  const Bytes none{0};
  return velmorant_core_new(copy_in(config), copy_in(none), copy_in(none), copy_in(none), copy_in(none), copy_in(none),
                            status);
}

}  // namespace velmorant::c_abi_testing
