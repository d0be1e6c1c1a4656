/*
 * Supplies the failure texts for checked calls: a panic's message, repaired to valid UTF-8, or a
 * binding error's description.
 */
#include "velmorant/bindings/runtime/call.hpp"

namespace velmorant::bindings {

std::string takePanicMessage(VelmorantByteBuffer buffer) {
  std::string message = buffer.len == 0 ? std::string(kCoreFailedWithoutMessage)
                                        : repairUtf8(ByteBuffer::view(buffer));
  // Freed only now, because the view above reads the buffer's own memory.
  ByteBuffer::free(buffer);
  return message;
}

std::string describe(const BindingError& failure) { return failure.description(); }

}  // namespace velmorant::bindings
