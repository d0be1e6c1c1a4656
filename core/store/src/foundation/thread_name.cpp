#include "velmorant/store/foundation/thread_name.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

namespace velmorant::detail {

void set_current_thread_name(std::string_view name) {
  constexpr std::size_t kMaxBytes = 15;
  std::string cut(name.substr(0, kMaxBytes));
  pthread_setname_np(pthread_self(), cut.c_str());
}

void run_current_thread_at_idle_priority() {
  // On Linux both act on the calling thread alone, not on the whole process; the lowest nice value
  // where the idle class is refused.
  sched_param none{};
  if (sched_setscheduler(0, SCHED_IDLE, &none) != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

}  // namespace velmorant::detail
