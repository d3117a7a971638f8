#include "shellkit/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>

namespace shellkit {
namespace {

// Uses about 4 MiB of stack: more than a small default stack gives, well under 8 MiB.
__attribute__((noinline)) int deep_stack_sum() {
  volatile char buffer[4 << 20];
  std::memset(const_cast<char*>(buffer), 1, sizeof(buffer));
  int sum = 0;
  for (size_t i = 0; i < sizeof(buffer); i += 4096) sum += buffer[i];
  return sum;
}

TEST(NamedThread, RunsOnceWithItsNameAndBigStack) {
  int runs = 0;
  char name[32] = {};
  int sum = 0;
  bool other_thread = false;
  auto caller = pthread_self();
  auto error = run_on_thread_and_wait("generated shellkit context creation", 8u << 20, [&] {
    ++runs;
    pthread_getname_np(pthread_self(), name, sizeof(name));
    other_thread = !pthread_equal(pthread_self(), caller);
    sum = deep_stack_sum();
  });
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(other_thread);
  EXPECT_STREQ(name, "generated shell");
  EXPECT_EQ(sum, 1024);
}

TEST(NamedThread, RefusedCreationNeverRunsTheBody) {
  bool ran = false;
  // A stack below the system minimum is refused.
  auto error = run_on_thread_and_wait("x", 1, [&] { ran = true; });
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace shellkit
