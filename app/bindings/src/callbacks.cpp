/*
 * Runs the application's asynchronous callback methods as pool jobs that the core can stop, and
 * builds the texts and statuses for failed callbacks. Each task sits in a map under the handle
 * given to the core, and the core's dropped callback removes it and requests a stop.
 */
#include "velmorant/bindings/runtime/callbacks.hpp"

#include "velmorant/bindings/runtime/task_pool.hpp"

namespace velmorant::bindings {

std::string failureText(const BindingError& error) {
  if (error.kind() == BindingError::Case::unexpectedStaleHandle) {
    return std::string(error.caseName());
  }
  return error.description();
}

VelmorantCallStatus unexpectedStatus(std::string_view text) {
  VelmorantCallStatus status{};
  status.code = 2;
  status.error_buf = ByteBuffer::fromString(text);
  return status;
}

HandleMap<ForeignTask>& foreignTasks() {
  static auto* map = new HandleMap<ForeignTask>();
  return *map;
}

void dropForeignTask(std::uint64_t handle) {
  auto task = foreignTasks().remove(handle);
  if (!task) {
    std::printf("velmorant bindings: the dropped callback found no task for handle %llu\n",
                static_cast<unsigned long long>(handle));
    std::fflush(stdout);
    return;
  }
  (*task)->stop.request_stop();
}

VelmorantForeignFutureDroppedCallback startForeignTask(std::function<void(std::stop_token)> job,
                                                       std::function<void()> onStoppedEarly) {
  auto task = std::make_shared<ForeignTask>();
  // The entry stays after the job ends; dropForeignTask is what removes it.
  std::uint64_t handle = foreignTasks().insert(task);
  // The token shares the stop state, so it still reports the request after the task has left the
  // map.
  std::stop_token stop = task->stop.get_token();
  TaskPool::callbackTasks().post(
      [stop, job = std::move(job), onStoppedEarly = std::move(onStoppedEarly)](std::stop_token) {
        // A drop that comes while the job is still queued means it never starts, and
        // onStoppedEarly runs instead.
        if (stop.stop_requested()) {
          onStoppedEarly();
        } else {
          job(stop);
        }
      });
  return VelmorantForeignFutureDroppedCallback{handle, &dropForeignTask};
}

}  // namespace velmorant::bindings
