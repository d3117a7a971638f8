/*
 * Sets the calling thread's name, cut first because pthread_setname_np rejects longer ones.
 */
#include "base/thread_name.h"

#include <pthread.h>

#include <string>

namespace base {

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, kThreadNameBytes));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace base
