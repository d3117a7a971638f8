#include "shellkit/thread.h"

#include <pthread.h>

#include <cstring>

namespace shellkit {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* trampoline(void* arg) {
  auto* start = static_cast<Start*>(arg);
  // Named from inside, so the name is in place before any of the work runs.
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

std::string run_on_thread_and_wait(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
  Start start{name.substr(0, 15), std::move(body)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &trampoline, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::strerror(rc);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace shellkit
