#include "velmorant/store/foundation/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace velmorant::detail {

void set_current_thread_name(std::string_view name) {
  constexpr std::size_t kMaxBytes = 15;
  std::string cut(name.substr(0, kMaxBytes));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace velmorant::detail
